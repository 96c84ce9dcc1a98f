#include "IdNaturalOrder.h"

namespace {

bool IsDigit(char AChar) { return AChar >= '0' && AChar <= '9'; }

unsigned char Folded(char AChar) {
  const auto c = static_cast<unsigned char>(AChar);
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

int Sign(long long AValue) { return AValue < 0 ? -1 : AValue > 0 ? 1 : 0; }

// The group of an entry in the name column's order.
int GroupOf(TIdFTPItemKind AKind) { return AKind == ikFolder ? 0 : AKind == ikLink ? 1 : 2; }

}  // namespace

int NaturalCompare(std::string_view A, std::string_view B) {
  std::size_t a = 0, b = 0;
  // Differences in leading zeros count only when nothing else differs.
  int zeros = 0;
  while (a < A.size() && b < B.size()) {
    if (IsDigit(A[a]) && IsDigit(B[b])) {
      const std::size_t startA = a, startB = b;
      while (a < A.size() && A[a] == '0') ++a;
      while (b < B.size() && B[b] == '0') ++b;
      const std::size_t digitsA = a, digitsB = b;
      while (a < A.size() && IsDigit(A[a])) ++a;
      while (b < B.size() && IsDigit(B[b])) ++b;
      // Without leading zeros, the longer run is the larger number; runs of
      // one length compare digit by digit.
      const std::size_t lengthA = a - digitsA, lengthB = b - digitsB;
      if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
      const int digits = A.substr(digitsA, lengthA).compare(B.substr(digitsB, lengthB));
      if (digits != 0) return Sign(digits);
      if (zeros == 0) zeros = Sign(static_cast<long long>(a - startA) - static_cast<long long>(b - startB));
      continue;
    }
    const unsigned char ca = Folded(A[a]), cb = Folded(B[b]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++a, ++b;
  }
  if (a < A.size() || b < B.size()) return a < A.size() ? 1 : -1;
  if (zeros != 0) return zeros;
  return Sign(A.compare(B));
}

bool ListItemLess(const TIdFTPListItem& A, const TIdFTPListItem& B) {
  const int groupA = GroupOf(A.Kind), groupB = GroupOf(B.Kind);
  if (groupA != groupB) return groupA < groupB;
  return NaturalCompare(A.Name, B.Name) < 0;
}
