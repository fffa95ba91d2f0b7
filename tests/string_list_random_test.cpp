// StringList against a plain model, a sorted vector with the same comparison, over random
// operations on texts that collide under case folding and sit around the separators.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "path.h"
#include "string_list.h"

namespace zorvo {
namespace {

// Drives StringList and a sorted vector through the same seeded random operations and requires
// them to agree at each removal. An insertion goes to both sides singly, or as a batch that the
// list takes through its OrderedInserter; a removal takes the first element from both and compares
// text and emptiness. The comparison passed to the list is also the model's, so both must order
// texts and recognise duplicates alike. What remains after the last step is drained in order.
class Model {
 public:
  explicit Model(TextCompare compare) : compare(compare) {}

  void Insert(const std::string& text) {
    const auto place = LowerBound(text);
    // The place found is the first element not less than the text, so it is either its equal or
    // where it belongs. An equal one stays as it is: under CompareNoCase, "A" followed by "a"
    // leaves "A".
    if (place == texts.end() || compare(text.c_str(), place->c_str()) != 0) {
      texts.insert(place, text);
    }
  }
  std::string RemoveFirst() {
    // An empty text can also be an element, so this result alone does not tell an empty model from
    // one that held "".
    if (texts.empty()) return "";
    std::string first = texts.front();
    texts.erase(texts.begin());
    return first;
  }
  const std::vector<std::string>& Texts() const { return texts; }

 private:
  std::vector<std::string>::const_iterator LowerBound(const std::string& text) const {
    return std::lower_bound(texts.begin(), texts.end(), text,
                            [this](const std::string& element, const std::string& key) {
                              return compare(element.c_str(), key.c_str()) < 0;
                            });
  }
  const TextCompare compare;
  std::vector<std::string> texts;
};

std::string RandomText(std::mt19937& random) {
  static const char kAlphabet[] = {'a', 'A', 'b', 'B', 'z',    '\\',   '/',
                                   ' ', '.', '_', '1', '\x80', '\xe4', '\xff'};
  std::uniform_int_distribution<int> length(0, 5);
  // The array has no terminating NUL, so its last index is sizeof minus one, and no text is cut
  // short by c_str().
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 1);
  std::string text;
  for (int n = length(random); n > 0; --n) text.push_back(kAlphabet[pick(random)]);
  return text;
}

TEST(StringListRandomTest, BehavesLikeASortedVector) {
  for (const TextCompare compare : {CompareNoCase, ComparePosixPaths}) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) +
                   (compare == CompareNoCase ? ", CompareNoCase" : ", ComparePosixPaths"));
      std::mt19937 random(seed);
      std::uniform_int_distribution<int> operation(0, 9);
      StringList<> list(compare);
      Model model(compare);
      for (int step = 0; step < 3000; ++step) {
        const int choice = operation(random);
        if (choice < 4) {
          const std::string text = RandomText(random);
          list.Insert(text.c_str());
          model.Insert(text);
        } else if (choice < 7) {
          // A batch as the walk makes one: sorted stably, so that equal texts keep their order.
          std::vector<std::string> batch(std::uniform_int_distribution<int>(0, 12)(random));
          for (std::string& text : batch) text = RandomText(random);
          // The model takes the batch unsorted: from "b", "A", "a" it keeps "A" under
          // CompareNoCase, as the list does from the stably sorted "A", "a", "b".
          for (const std::string& text : batch) model.Insert(text);
          std::stable_sort(batch.begin(), batch.end(),
                           [compare](const std::string& a, const std::string& b) {
                             return compare(a.c_str(), b.c_str()) < 0;
                           });
          StringList<>::OrderedInserter inserter(list);
          for (const std::string& text : batch) inserter.Insert(text.c_str());
        } else {
          // Several at a time, so that the list keeps running empty.
          for (int n = std::uniform_int_distribution<int>(1, 10)(random); n > 0; --n) {
            // A removal from an empty list must overwrite this with "", which is what the model
            // returns.
            std::string removed = "unset";
            list.RemoveFirst(removed);
            ASSERT_EQ(removed, model.RemoveFirst());
            ASSERT_EQ(list.IsEmpty(), model.Texts().empty());
          }
        }
      }
      // Every removal above was compared at once; the rest now, in order.
      for (const std::string& expected : std::vector<std::string>(model.Texts())) {
        std::string removed;
        list.RemoveFirst(removed);
        ASSERT_EQ(removed, expected);
      }
      ASSERT_TRUE(list.IsEmpty());
    }
  }
}

}  // namespace
}  // namespace zorvo
