/*
 * Checks line settings and converts them, and deadlines, into the times that transfers wait.
 */
#include <algorithm>
#include <climits>

#include "commport/SerialLine.h"

// The line's settings and its time arithmetic, the same on every system.
namespace commport {

bool LineSettingsValid(const TLineSettings& S) {
  const bool Parity = S.Parity == TParity::None || S.Parity == TParity::Odd || S.Parity == TParity::Even;
  return std::find(LineRates.begin(), LineRates.end(), S.Rate) != LineRates.end() && S.DataBits >= 5 &&
         S.DataBits <= 8 && Parity && (S.StopBits == 1 || S.StopBits == 2);
}

int BitsPerCharacter(const TLineSettings& S) {
  // Start bit, data bits, optional parity bit and stop bits: 8 data bits, no parity and 1 stop bit
  // make 10.
  return 1 + S.DataBits + (S.Parity != TParity::None ? 1 : 0) + S.StopBits;
}

std::chrono::microseconds CharacterTime(const TLineSettings& S) {
  const std::int64_t Baud = std::max(1, S.Rate);
  // Rounded up, so a wait is not too short: 10 bits at 9600 baud give 1042 microseconds.
  return std::chrono::microseconds((1000000 * BitsPerCharacter(S) + Baud - 1) / Baud);
}

int MsLeft(TLineClock::time_point Deadline) {
  const auto Now = TLineClock::now();
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Now).count();
  // Less than a millisecond left counts as 1, so 0 means the deadline has passed.
  if (Left <= 0) return Deadline > Now ? 1 : 0;
  return static_cast<int>(std::min<long long>(Left, INT_MAX));
}

}  // namespace commport
