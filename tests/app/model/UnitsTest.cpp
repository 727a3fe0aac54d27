/*
 * Checks the pulses-per-millimetre setting and the millimetre hints built from it. Text goes to a
 * number or a problem, a number goes to text and back, and a row's pulses divided by the setting
 * become a hint with its unit. The first two tests don't set a locale: the parser takes point and
 * comma alike, and the writer is handed its separator. The hints follow the process-wide
 * LC_NUMERIC, which the last test switches and then puts back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "app/model/Units.h"

using units::TProblem;

TEST(Units, ReadsTheSettingOrSaysWhatIsWrong) {
  // Blank text gives neither a value nor a problem, so an absent value alone doesn't mean an
  // error. Both limits are themselves accepted: 0,001 and 1000000 pass, while 0,0009 and 1000000,5
  // don't.
  const struct {
    std::string Text;
    std::optional<double> Value;
    TProblem Problem;
  } Cases[] = {
      {"", std::nullopt, TProblem::None},
      {" \t ", std::nullopt, TProblem::None},
      {"400", 400, TProblem::None},
      {" 78,74 ", 78.74, TProblem::None},
      {"78.74", 78.74, TProblem::None},
      {"+5", 5, TProblem::None},
      {",5", 0.5, TProblem::None},
      {"0,001", 0.001, TProblem::None},
      {"1000000", 1e6, TProblem::None},
      {"abc", std::nullopt, TProblem::NotANumber},
      {"1,5,0", std::nullopt, TProblem::NotANumber},
      {"1 000", std::nullopt, TProblem::NotANumber},
      {"1e3", std::nullopt, TProblem::NotANumber},
      {".", std::nullopt, TProblem::NotANumber},
      {"-", std::nullopt, TProblem::NotANumber},
      {"5-", std::nullopt, TProblem::NotANumber},
      {"nan", std::nullopt, TProblem::NotANumber},
      {"0", std::nullopt, TProblem::TooSmall},
      {"-400", std::nullopt, TProblem::TooSmall},
      {"0,0009", std::nullopt, TProblem::TooSmall},
      {"1000000,5", std::nullopt, TProblem::TooLarge},
      // Longer than a double holds either way.
      {"1" + std::string(400, '0'), std::nullopt, TProblem::TooLarge},
      {"0," + std::string(400, '0') + "1", std::nullopt, TProblem::TooSmall},
  };
  for (const auto& C : Cases) {
    const units::TPulsesPerMm P = units::ParsePulsesPerMm(C.Text);
    EXPECT_EQ(P.Value, C.Value) << C.Text;
    EXPECT_EQ(P.Problem, C.Problem) << C.Text;
  }
  EXPECT_EQ(units::ProblemRussian(TProblem::TooLarge), "больше 1000000");
}

TEST(Units, TheSettingsTextReadsBackAsItWas) {
  // 0.1 + 0.2 is 0.30000000000000004 as a double, so text cut to fewer digits would read back as
  // another number and fail the exact comparison.
  for (const double V : {0.001, 78.74, 400.0, 0.1 + 0.2, 999999.999, 1e6})
    for (const char Separator : {'.', ','}) {
      const std::string Text = units::PulsesPerMmText(V, Separator);
      EXPECT_EQ(units::ParsePulsesPerMm(Text).Value, V) << Text;
    }
  EXPECT_EQ(units::PulsesPerMmText(78.74, ','), "78,74");
}

TEST(Units, RowsInMillimetres) {
  const struct {
    motion::TRow Row;
    double Pulses, PulsesPerMm;
    const char* Shown;  // with a comma
  } Cases[] = {
      {motion::TRow::Move, 2000, 400, "5 мм"},
      {motion::TRow::Move, -1500, 400, "-3,75 мм"},
      {motion::TRow::Vel, 5000, 400, "12,5 мм/с"},
      {motion::TRow::Acc, 400000, 400, "1000 мм/с²"},
      {motion::TRow::Dcc, 1000, 78.74, "12,7 мм/с²"},
      // Three decimals, rounded; below 0.1 three significant digits.
      {motion::TRow::Move, 1, 3, "0,333 мм"},
      {motion::TRow::Move, 2, 3, "0,667 мм"},
      {motion::TRow::Move, 1, 1e6, "0,000001 мм"},
      {motion::TRow::Move, 1, 81, "0,0123 мм"},
      {motion::TRow::Move, 0, 400, "0 мм"},
      {motion::TRow::Move, -0.0001, 400, "-0,00000025 мм"},
      {motion::TRow::Vel, 65535, 0.001, "65535000 мм/с"},
  };
  const char* Old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string that Old points to.
  const std::string Saved = Old != nullptr ? Old : "C";
  for (const char* Locale : {"C", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, Locale) == nullptr) {
      // A failure that doesn't end the test, so the loop goes on and the locale is still restored
      // below.
      ADD_FAILURE() << "locale " << Locale << " is missing: scripts/setup generates it";
      continue;
    }
    const char Separator = units::LocaleSeparator();
    EXPECT_EQ(Separator, std::string(Locale) == "C" ? '.' : ',');
    for (const auto& C : Cases) {
      std::string Expected = C.Shown;
      // The units contain no comma, so only the decimal separator changes: "12,5 мм/с" becomes
      // "12.5 мм/с" under "C".
      for (char& Ch : Expected)
        if (Ch == ',') Ch = Separator;
      EXPECT_EQ(units::HintText(C.Row, C.Pulses, C.PulsesPerMm), Expected)
          << C.Pulses << " / " << C.PulsesPerMm;
    }
    // A time has no length to convert, so its row gets no hint.
    EXPECT_EQ(units::HintText(motion::TRow::Time, 500, 400), std::nullopt);
  }
  std::setlocale(LC_NUMERIC, Saved.c_str());
}
