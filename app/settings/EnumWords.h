#pragma once
// An enumeration as the settings file keeps it: by words, not the enum's
// numbers, so that the file reads plainly and a reordered enum cannot change
// what a stored choice means.

#include <QString>

#include <array>
#include <cstddef>
#include <utility>

template <typename E, std::size_t N>
class TEnumWords {
 public:
  // The words by value; the first is also the word of a value not listed.
  constexpr explicit TEnumWords(std::array<std::pair<E, const char*>, N> words) : FWords(words) {}

  QString Word(E value) const {
    for (const auto& [choice, word] : FWords)
      if (choice == value)
        return QString::fromLatin1(word);
    return QString::fromLatin1(FWords.front().second);
  }
  // The value of a stored word; `fallback` for a word that is none of them.
  E Value(const QString& stored, E fallback) const {
    for (const auto& [choice, word] : FWords)
      if (stored == QLatin1String(word))
        return choice;
    return fallback;
  }

 private:
  std::array<std::pair<E, const char*>, N> FWords;
};
