// StringList against a plain model, a sorted vector with the same comparison, over random
// operations on texts that collide under case folding and sit around the separators.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "string_list.h"

namespace zorvo {
namespace {

class Model {
 public:
  explicit Model(TextCompare compare) : compare(compare) {}

  void Insert(const std::string& text) {
    const auto place = LowerBound(text);
    if (place == texts.end() || compare(text.c_str(), place->c_str()) != 0) {
      texts.insert(place, text);
    }
  }
  bool Contains(const std::string& text) const {
    const auto place = LowerBound(text);
    return place != texts.end() && compare(text.c_str(), place->c_str()) == 0;
  }
  std::string RemoveFirst() {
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

std::vector<std::string> Texts(const StringList& list) {
  std::vector<std::string> texts;
  for (const StringNode* node = list.First(); node != nullptr; node = node->next) {
    texts.emplace_back(node->text.get());
  }
  return texts;
}

std::string RandomText(std::mt19937& random) {
  static const char kAlphabet[] = {'a', 'A', 'b', 'B', 'z',    '\\',   '/',
                                   ' ', '.', '_', '1', '\x80', '\xe4', '\xff'};
  std::uniform_int_distribution<int> length(0, 5);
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
      StringList list(compare);
      Model model(compare);
      for (int step = 0; step < 3000; ++step) {
        const int choice = operation(random);
        if (choice < 4) {
          const std::string text = RandomText(random);
          list.Insert(text.c_str());
          model.Insert(text);
        } else if (choice < 6) {
          std::vector<std::string> batch(std::uniform_int_distribution<int>(0, 12)(random));
          for (std::string& text : batch) text = RandomText(random);
          for (const std::string& text : batch) model.Insert(text);
          list.InsertAll(batch);
        } else if (choice < 8) {
          const std::string text = RandomText(random);
          ASSERT_EQ(list.Contains(text.c_str()), model.Contains(text)) << "text " << text;
        } else {
          // Several at a time, so that the list keeps running empty.
          for (int n = std::uniform_int_distribution<int>(1, 10)(random); n > 0; --n) {
            std::string removed = "unset";
            list.RemoveFirst(removed);
            ASSERT_EQ(removed, model.RemoveFirst());
            ASSERT_EQ(list.IsEmpty(), model.Texts().empty());
          }
        }
        // Every result above is compared at once; the whole order now and then.
        if (step % 100 == 0) {
          ASSERT_EQ(Texts(list), model.Texts()) << "after step " << step;
        }
      }
      ASSERT_EQ(Texts(list), model.Texts());
    }
  }
}

}  // namespace
}  // namespace zorvo
