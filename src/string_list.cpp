// The sorted string list and the two orders it is used with.
#include "string_list.h"

#include <cstring>

namespace zorvo {
namespace {

unsigned char FoldCase(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

unsigned char FoldCaseAndSlash(unsigned char c) { return c == '/' ? '\\' : FoldCase(c); }

template <unsigned char (*Fold)(unsigned char)>
int CompareFolded(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    const int difference = Fold(*x) - Fold(*y);
    // Equal folded bytes end both texts together: only 0 folds to 0.
    if (difference != 0 || *x == 0) return difference;
  }
}

}  // namespace

int CompareNoCase(const char* a, const char* b) { return CompareFolded<FoldCase>(a, b); }

int CompareNoCaseByCharacter(const char* a, const char* b, bool (*isLeadByte)(unsigned char)) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  // Whether the byte at hand is a character's second half: the same in both texts, whose bytes
  // so far were equal but for letters, and no letter is a lead byte.
  bool second = false;
  for (;; ++x, ++y) {
    const int difference = second ? *x - *y : FoldCase(*x) - FoldCase(*y);
    if (difference != 0 || *x == 0) return difference;
    second = !second && isLeadByte(*x);
  }
}

int ComparePosixPaths(const char* a, const char* b) {
  const int folded = CompareFolded<FoldCaseAndSlash>(a, b);
  // strcmp compares as unsigned char, which is the tie-break wanted.
  return folded != 0 ? folded : std::strcmp(a, b);
}

StringList::~StringList() { Clear(); }

void StringList::Clear() {
  while (head != nullptr) {
    const StringNode* const first = head;
    head = head->next;
    delete first;
  }
  tail = nullptr;
}

StringNode* StringList::MakeNode(const char* text, std::size_t tag, StringNode* following) {
  const std::size_t size = std::strlen(text) + 1;
  auto copy = std::make_unique_for_overwrite<char[]>(size);
  std::memcpy(copy.get(), text, size);
  return new StringNode(std::move(copy), tag, following);
}

StringNode* StringList::LinkAfter(StringNode* previous, const char* text, std::size_t tag) {
  StringNode* const following = previous != nullptr ? previous->next : head;
  StringNode* const node = MakeNode(text, tag, following);
  (previous != nullptr ? previous->next : head) = node;
  if (following == nullptr) tail = node;
  return node;
}

bool StringList::Insert(const char* text, std::size_t tag) {
  // Paths found by the walk usually sort after everything already listed.
  if (head == nullptr || compare(text, tail->text.get()) > 0) {
    LinkAfter(tail, text, tag);
    return true;
  }
  StringNode* previous = nullptr;
  StringNode* node = head;
  while (compare(text, node->text.get()) > 0) {
    previous = node;
    node = node->next;  // never runs past the tail, which sorts after `text`
  }
  if (compare(text, node->text.get()) == 0) return false;
  LinkAfter(previous, text, tag);
  return true;
}

bool StringList::OrderedInserter::Insert(const char* text, std::size_t tag) {
  // Past the end every node sorts before `text`: no need to walk there.
  if (list.tail != nullptr && list.compare(text, list.tail->text.get()) > 0) {
    previous = list.tail;
    node = nullptr;
  }
  int order = 1;
  while (node != nullptr && (order = list.compare(text, node->text.get())) > 0) {
    previous = node;
    node = node->next;
  }
  if (node != nullptr && order == 0) return false;
  // A new node becomes the cursor, so that a following equal text finds it and is dropped.
  node = list.LinkAfter(previous, text, tag);
  return true;
}

void StringList::RemoveFirst(std::string& destination, std::size_t* tag) {
  if (head == nullptr) {
    destination.clear();
    return;
  }
  const StringNode* const first = head;
  destination.assign(first->text.get());
  if (tag != nullptr) *tag = first->tag;
  head = first->next;
  if (head == nullptr) tail = nullptr;
  delete first;
}

}  // namespace zorvo
