// A question database QUES1.KEY through the night's question readers: the
// counts by type code, the records they hand the judgement of the site key
// (a stand-in here: fuzz/site_key_judge.h), the pickable records and the
// record each position picks, the positions a random game draws, and the
// game written from them, read back; each held against the framing, the
// cipher and the question record as fuzz/formats.h states them.
//
// Input: a flag byte (the file as raw bytes, or lines enciphered into a
// chain; the positions drawn or given; the number of questions a game
// wants), a byte for a position (its lowest bit tells the stand-in
// judgement what to find, the next the way through the database: the
// counting and the pickable records read alone, or the statistics and a
// game), then the file or its lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/site_key_judge.h"
#include "keyfiles/key_check.h"
#include "keyfiles/questions.h"
#include "rounds/new_game.h"
#include "util/working_file.h"

namespace {

using mrak::fuzz::Require;

constexpr int kChannel = 9;
const std::string kSiteKey = "night-key";
const std::string kQuestions = "QUES1.KEY";
constexpr std::size_t kPickable = 9999;

// Lines of the input enciphered in one chain from the site key, as a keeper's
// encode would write them, storable or not.
std::string ChainFile(const std::string& text) {
  std::string file;
  std::string key = kSiteKey;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    key = mrak::fuzz::Encipher(key, text.substr(start, std::min<std::size_t>(end - start, 255)));
    file += key + "\xFF\xFF";
    start = end + 1;
  }
  return file;
}

// The record a position picks: that record, the last one when the database
// holds fewer (never past the 9,999th), the empty record of an empty one;
// none for a record over 255 bytes.
std::optional<std::string> Picked(const std::vector<std::string>& ciphertexts,
                                  const std::vector<std::string>& plaintexts, int position) {
  const std::size_t count = std::min(ciphertexts.size(), kPickable);
  if (count == 0) return std::string();
  const std::size_t index = std::min<std::size_t>(std::max(position, 1), count) - 1;
  if (ciphertexts[index].size() > 255) return std::nullopt;
  return plaintexts[index];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::Input input(data, size);
  const unsigned flags = input.Byte();
  const unsigned positionByte = input.Byte();
  const int position = static_cast<int>(positionByte) * 40;
  const std::string rest(input.Rest());
  const std::string file = flags & 1 ? ChainFile(rest) : rest;
  const int wanted = static_cast<int>(flags >> 2);

  mrak::fuzz::FreshGameDirectory();
  mrak::fuzz::PutFile(kQuestions, file);
  const mrak::fuzz::KeyFileModel model = mrak::fuzz::FrameKeyFile(file);
  const std::vector<std::string> plaintexts = mrak::fuzz::ChainPlaintexts(model.records, kSiteKey);

  // Counts by type code, as the statistics panel counts them.
  int byType[6] = {};
  for (std::size_t r = 0; r < model.records.size(); ++r) {
    if (model.records[r].size() <= 255) ++byType[mrak::fuzz::CountedType(plaintexts[r])];
  }
  const int total = byType[1] + byType[2] + byType[3] + byType[4] + byType[5];

  // Each input takes one of the night's two ways through the database: the
  // counting, the key's check and the pickable records read alone; or the
  // statistics, which count and keep the pickable records in one reading,
  // and a game written from what they kept.
  const bool judgedToRead = positionByte & 1;
  const bool throughStatistics = positionByte & 2;
  const auto damageTold = [&](const mrak::QuestionReading& reading) {
    // The first record over 255 bytes is told with its length and place.
    std::size_t damaged = 0;
    while (damaged < model.records.size() && model.records[damaged].size() <= 255) ++damaged;
    const bool anyDamage = damaged < model.records.size();
    Require(reading.damageLength == (anyDamage ? static_cast<long long>(model.records[damaged].size()) : 0) &&
                reading.damagePosition == (anyDamage ? model.positions[damaged] : 0),
            "the damaged record is told with another length or place");
  };
  // A reader of the first record hands its judgement (here a stand-in) the
  // first record and a sample of the later ones, of all records or of the
  // first `limit`; its verdict is the judgement's.
  const auto judgedAsGiven = [&](const mrak::SiteKeyVerdict& verdict, std::size_t limit, const char* reader) {
    const std::optional<mrak::SiteKeyCheck>& given = mrak::fuzz::Judgement().given;
    const mrak::SiteKeyCheck expected = mrak::fuzz::ExpectedCheck(kSiteKey, model.records, plaintexts, limit);
    Require(given && mrak::fuzz::SameCheck(*given, expected),
            [&] { return std::string(reader) + " handed the judgement other records"; });
    Require(verdict.reads == judgedToRead && verdict.reason == (judgedToRead ? "" : mrak::fuzz::StandInReason(*given)),
            [&] { return std::string(reader) + "'s verdict is not the judgement's"; });
  };
  mrak::fuzz::ResetJudgement(judgedToRead);

  mrak::PickableQuestions questions;
  if (throughStatistics) {
    mrak::QuestionReading reading;
    reading.judge = mrak::fuzz::StandInJudge;
    Require(mrak::QuestionTypeStats("1", kSiteKey, &reading) == (file.empty() ? 0 : total),
            "the statistics' total differs");
    if (file.empty()) {
      Require(!mrak::fuzz::Judgement().given, "the statistics judged an empty file");
    } else {
      judgedAsGiven(reading.firstRecord, model.records.size(), "the statistics");
      damageTold(reading);
    }
    questions = std::move(reading.pickable);
  } else {
    std::size_t seen = 0;
    mrak::QuestionReading counting;
    counting.judge = mrak::fuzz::StandInJudge;
    const mrak::QuestionTypeCounts counts = mrak::CountQuestionTypes(
        "1", kSiteKey,
        [&](const mrak::KeyRecord& record) {
          Require(record.ciphertext == mrak::fuzz::KeptOfRecord(model.records[seen++]), "a record seen differs");
        },
        &counting);
    Require(seen == model.records.size(), "the counting saw another number of records");
    for (int type = 1; type <= 5; ++type) Require(counts.byType[type - 1] == byType[type], "a type is counted wrongly");
    judgedAsGiven(counting.firstRecord, model.records.size(), "the counting");
    damageTold(counting);
    mrak::fuzz::ResetJudgement(judgedToRead);
    const mrak::SiteKeyVerdict judged = mrak::JudgeQuestionDatabaseKey("1", kSiteKey, mrak::fuzz::StandInJudge);
    if (file.empty()) {
      Require(!mrak::fuzz::Judgement().given && judged.reads, "the key's check judged an empty file");
    } else {
      judgedAsGiven(judged, 1, "the key's check");
    }
    questions = mrak::ReadPickableQuestions(kQuestions, kChannel, kSiteKey);
  }
  for (int p : {-1, 0, 1, 2, position, position + 1, static_cast<int>(model.records.size()), 9999, 10000}) {
    const std::optional<std::string> expected = Picked(model.records, plaintexts, p);
    const std::optional<std::string_view> got = mrak::PickableRecord(questions, p);
    Require(got.has_value() == expected.has_value() && (!got || *got == *expected),
            [&] { return "position " + std::to_string(p) + " picks another record"; });
  }
  if (!throughStatistics) return 0;

  // The draws of a random game: different positions from 1 to the smaller of
  // the total and 9,999, as many as wanted while there are any. (A draw
  // takes about 9,999 / total tries, and more as the positions left grow
  // few, so only inputs of 64 questions or more that want a quarter of
  // them at most draw; the others pick their positions themselves, in turn
  // from the position byte on.)
  const int drawable = std::min(total, static_cast<int>(kPickable));
  std::vector<int> picks;
  if ((flags & 2) && total >= 64 && wanted <= total / 4) {
    picks = mrak::PickQuestions(total, wanted);
    Require(static_cast<int>(picks.size()) == std::min(wanted, drawable), "the draws are not as many as wanted");
    Require(std::set<int>(picks.begin(), picks.end()).size() == picks.size(), "a position was drawn twice");
    for (int pick : picks) Require(pick >= 1 && pick <= drawable, "a position drawn out of range");
  } else {
    for (int i = 0; i < std::min(wanted, drawable); ++i) picks.push_back((position + i) % drawable + 1);
  }

  // The game written from them: a chain from the site key of the picked
  // records, each in its place unless it cannot stand there (then another
  // that can, drawn afresh), every one storable.
  mrak::WorkingFile game("GAME1.KEY");
  const std::vector<int> written = mrak::WriteGameQuestions("1", questions, kSiteKey, picks, total, "3", game);
  game.PutInPlace();
  const mrak::fuzz::KeyFileModel gameModel = mrak::fuzz::FrameKeyFile(mrak::fuzz::FileBytes("GAME1.KEY").value_or(""));
  Require(!gameModel.truncated && gameModel.records.size() == written.size(),
          "the game holds other records than written");
  Require(std::set<int>(written.begin(), written.end()).size() == written.size(), "the game holds a position twice");
  std::string key = kSiteKey;
  const auto canStand = [&](int p) {
    const std::optional<std::string> plaintext = Picked(model.records, plaintexts, p);
    return plaintext && mrak::fuzz::FitsFraming(mrak::fuzz::Encipher(key, *plaintext));
  };
  for (std::size_t k = 0; k < written.size(); ++k) {
    const std::optional<std::string> plaintext = Picked(model.records, plaintexts, written[k]);
    Require(plaintext && gameModel.records[k] == mrak::fuzz::Encipher(key, *plaintext),
            [&] { return "game record " + std::to_string(k + 1) + " is not its position's record in the chain"; });
    Require(written[k] == picks[k] || !canStand(picks[k]), "a pick that could stand was replaced");
    Require(written[k] == picks[k] || std::find(picks.begin() + k + 1, picks.end(), written[k]) == picks.end(),
            "a pick was replaced by a later pick");
    key = gameModel.records[k];
  }
  if (written.size() < picks.size()) {
    // Writing ended: no position left could stand in the next place.
    for (int p = 1; p <= drawable; ++p) {
      if (std::find(written.begin(), written.end(), p) != written.end()) continue;
      if (std::find(picks.begin() + written.size() + 1, picks.end(), p) != picks.end()) continue;
      Require(!canStand(p), [&] { return "writing ended though position " + std::to_string(p) + " could stand"; });
    }
  }
  return 0;
}
