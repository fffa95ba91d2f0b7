// The sorted, duplicate-free list of path texts that the walk keeps for the directories still
// to visit; its order is the order of the walk.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zorvo {

// Orders two zero-terminated texts: negative when `a` sorts first, zero when they are equal,
// positive when `b` sorts first. Only the sign is meaningful.
using TextCompare = int (*)(const char* a, const char* b);

// Compares byte by byte as unsigned values, with the capitals A to Z (and only those) taken as
// their lower-case letters. A text sorts before every longer text that begins with it.
int CompareNoCase(const char* a, const char* b);

// CompareNoCase for text in a code page where `isLeadByte` tells the first byte of each two-byte
// character: only the capitals A to Z that are characters of their own are folded, never a byte
// that is the second half of a character, so that two different characters never compare equal.
// Where no byte is a lead byte, it orders as CompareNoCase does.
int CompareNoCaseByCharacter(const char* a, const char* b, bool (*isLeadByte)(unsigned char));

// The order for paths with '/' separators: CompareNoCase with '/' counted as '\', so that a tree
// is visited in the same order as under Windows; texts that it finds equal but whose bytes differ
// are then ordered by their unsigned bytes, so that names differing only in case stay apart.
int ComparePosixPaths(const char* a, const char* b);

// One element: the node's own copy of its text, in a block exactly as long as the text and its
// terminator, the number its inserter gave with it, and the following node. Only StringList
// creates and destroys nodes.
class StringNode {
 public:
  virtual ~StringNode() = default;

  StringNode(const StringNode&) = delete;
  StringNode& operator=(const StringNode&) = delete;

  std::unique_ptr<char[]> text;
  std::size_t tag = 0;
  StringNode* next = nullptr;

 private:
  friend class StringList;
  StringNode(std::unique_ptr<char[]> ownText, std::size_t ownTag, StringNode* following)
      : text(std::move(ownText)), tag(ownTag), next(following) {}
};

// A singly linked list kept in ascending order under its comparison, with no two elements that
// compare equal; the first element is the smallest. An element keeps the spelling it had when it
// was first inserted, and the tag given with that spelling: a number that the list's user keeps
// with the text (an index of what it knows about it). Besides the first node the list keeps its
// last one, so that inserting a text that sorts after every element costs constant time.
class StringList {
 public:
  explicit StringList(TextCompare compare = CompareNoCase) : compare(compare) {}
  virtual ~StringList();

  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;

  // Adds a copy of `text` with `tag` at its place, unless an element compares equal to it;
  // whether it did.
  bool Insert(const char* text, std::size_t tag = 0);

  // Inserts texts that come in ascending order (equal ones allowed), each as Insert would, with
  // one cursor that never moves back: k texts cost one scan of the list up to the last place
  // used, not k scans. The list must not change otherwise while an inserter is in use.
  class OrderedInserter {
   public:
    explicit OrderedInserter(StringList& list) : list(list), node(list.head) {}
    bool Insert(const char* text, std::size_t tag = 0);

   private:
    StringList& list;
    StringNode* previous = nullptr;  // every node up to here sorts before the next text
    StringNode* node;                // the node after `previous`
  };

  // Moves the first element's text into `destination` (and its tag into `tag`, where given) and
  // destroys its node; on an empty list `destination` becomes empty and the list stays as it is.
  void RemoveFirst(std::string& destination, std::size_t* tag = nullptr);

  bool IsEmpty() const { return head == nullptr; }

  // Destroys every element.
  void Clear();

 private:
  // A new node holding a copy of `text` and `tag`, followed by `following`.
  static StringNode* MakeNode(const char* text, std::size_t tag, StringNode* following);
  // Links a new node for `text` between `previous` (none: at the front) and `previous`'s
  // following node, and returns it.
  StringNode* LinkAfter(StringNode* previous, const char* text, std::size_t tag);

  const TextCompare compare;
  StringNode* head = nullptr;
  StringNode* tail = nullptr;
};

}  // namespace zorvo
