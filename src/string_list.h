// The sorted, duplicate-free list of path texts that the walk keeps for the directories still
// to visit; its order is the order of the walk.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace zorvo {

// Orders two zero-terminated texts: negative when `a` sorts first, zero when they are equal,
// positive when `b` sorts first. Only the sign is meaningful.
using TextCompare = int (*)(const char* a, const char* b);

// Compares byte by byte as unsigned values, with the capitals A to Z (and only those) taken as
// their lower-case letters. A text sorts before every longer text that begins with it.
int CompareNoCase(const char* a, const char* b);

// What an element carries beside its text where its user keeps nothing with it.
struct NoPayload {};

template <typename Payload>
class StringList;

// One element: what its user keeps with the text, the following node, and the node's own copy of
// its text, which follows the node in the same block, exactly as long as the text and its
// terminator: a pending path costs one block. Only StringList creates and destroys nodes.
template <typename Payload = NoPayload>
class StringNode {
 public:
  StringNode(const StringNode&) = delete;
  StringNode& operator=(const StringNode&) = delete;

  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }

  [[no_unique_address]] Payload payload;
  StringNode* next = nullptr;

 private:
  friend class StringList<Payload>;
  StringNode(Payload&& ownPayload, StringNode* following)
      : payload(std::move(ownPayload)), next(following) {}
  ~StringNode() = default;

  // A block for a node and `size` bytes of text after it.
  static StringNode* Make(const char* text, std::size_t size, Payload&& payload,
                          StringNode* following) {
    // An array's block is aligned for any object that fits it: the node and its text share it.
    std::unique_ptr<std::byte[]> block(new std::byte[sizeof(StringNode) + size]);
    std::memcpy(block.get() + sizeof(StringNode), text, size);
    StringNode* const node = ::new (block.get()) StringNode(std::move(payload), following);
    block.release();  // now the node's, given back by Destroy
    return node;
  }
  static void Destroy(const StringNode* node) {
    node->~StringNode();
    delete[] reinterpret_cast<const std::byte*>(node);
  }
};

// A singly linked list kept in ascending order under its comparison, with no two elements that
// compare equal; the first element is the smallest. An element keeps the spelling it had when it
// was first inserted, and the payload given with that spelling: what the list's user keeps with
// the text (the walk: what it knows of the directory). Besides the first node the list keeps its
// last one, so that inserting a text that sorts after every element costs constant time.
template <typename Payload = NoPayload>
class StringList {
 public:
  using Node = StringNode<Payload>;

  explicit StringList(TextCompare compare = CompareNoCase) : compare(compare) {}
  virtual ~StringList() { Clear(); }

  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;

  // Adds a copy of `text` with `payload` at its place, unless an element compares equal to it;
  // whether it did.
  bool Insert(const char* text, Payload payload = {}) {
    // Paths found by the walk usually sort after everything already listed.
    if (head == nullptr || compare(text, tail->Text()) > 0) {
      LinkAfter(tail, text, std::move(payload));
      return true;
    }
    Node* previous = nullptr;
    Node* node = head;
    while (compare(text, node->Text()) > 0) {
      previous = node;
      node = node->next;  // never runs past the tail, which sorts after `text`
    }
    if (compare(text, node->Text()) == 0) return false;
    LinkAfter(previous, text, std::move(payload));
    return true;
  }

  // Inserts texts that come in ascending order (equal ones allowed), each as Insert would, with
  // one cursor that never moves back: k texts cost one scan of the list up to the last place
  // used, not k scans. The list must not change otherwise while an inserter is in use.
  class OrderedInserter {
   public:
    explicit OrderedInserter(StringList& list) : list(list), node(list.head) {}
    bool Insert(const char* text, Payload payload = {}) {
      // Past the end every node sorts before `text`: no need to walk there.
      if (list.tail != nullptr && list.compare(text, list.tail->Text()) > 0) {
        previous = list.tail;
        node = nullptr;
      }
      int order = 1;
      while (node != nullptr && (order = list.compare(text, node->Text())) > 0) {
        previous = node;
        node = node->next;
      }
      if (node != nullptr && order == 0) return false;
      // A new node becomes the cursor, so that a following equal text finds it and is dropped.
      node = list.LinkAfter(previous, text, std::move(payload));
      return true;
    }

   private:
    StringList& list;
    Node* previous = nullptr;  // every node up to here sorts before the next text
    Node* node;                // the node after `previous`
  };

  // Moves the first element's text into `destination` (and its payload into `payload`, where
  // given) and destroys its node; on an empty list `destination` becomes empty and the list stays
  // as it is.
  void RemoveFirst(std::string& destination, Payload* payload = nullptr) {
    if (head == nullptr) {
      destination.clear();
      return;
    }
    Node* const first = head;
    destination.assign(first->Text());
    if (payload != nullptr) *payload = std::move(first->payload);
    head = first->next;
    if (head == nullptr) tail = nullptr;
    Node::Destroy(first);
  }

  bool IsEmpty() const { return head == nullptr; }

  // Destroys every element.
  void Clear() {
    while (head != nullptr) {
      const Node* const first = head;
      head = head->next;
      Node::Destroy(first);
    }
    tail = nullptr;
  }

 private:
  // Links a new node for `text` and `payload` between `previous` (none: at the front) and
  // `previous`'s following node, and returns it.
  Node* LinkAfter(Node* previous, const char* text, Payload&& payload) {
    Node* const following = previous != nullptr ? previous->next : head;
    Node* const node = Node::Make(text, std::strlen(text) + 1, std::move(payload), following);
    (previous != nullptr ? previous->next : head) = node;
    if (following == nullptr) tail = node;
    return node;
  }

  const TextCompare compare;
  Node* head = nullptr;
  Node* tail = nullptr;
};

}  // namespace zorvo
