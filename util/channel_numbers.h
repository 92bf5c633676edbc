// The channels of the night and of the key tool, each with one meaning: a
// channel is opened and closed by the one operation that owns its file, so
// no operation closes another's file by using its number.
#pragma once

namespace mrak {

constexpr int kPlayerFileChannel = 1;         // GAME<n>.USR, read by the countdown
constexpr int kCountdownCopyChannel = 2;      // GAME<n>.US1, the counted-down player file being written
constexpr int kRecycleNoteChannel = 3;        // GAME<n>.LOG.MRAK-NEXT, a round's end's note
constexpr int kQuestionLengthChannel = 7;     // QUES<n>.KEY, its length taken by the new game
constexpr int kConfigKeyLengthChannel = 8;    // QUES<n>.KEY, its length taken by the Database.Cfg reader
constexpr int kQuestionReadChannel = 9;       // QUES<n>.KEY, read record by record
constexpr int kRankingReadChannel = 10;       // GAME<n>.USR, read by the ranking
constexpr int kRankingListChannel = 11;       // GAME<n>.USS, the ordered players
constexpr int kNewHeaderChannel = 12;         // the new round's GAME<n>.USR being written
constexpr int kRecycleLogChannel = 14;        // GAME<n>.LOG
constexpr int kQuestionErrorLogChannel = 15;  // Ques.Err
constexpr int kConfigChannel = 20;            // Database.Cfg
constexpr int kErrorLogChannel = 21;          // m-rak.err
constexpr int kGameKeyChannel = 22;           // the new GAME<n>.KEY being written
constexpr int kKeptSetChannel = 23;           // the list of the night's kept set, m-rak.undo/SET
constexpr int kUndoChannel = 24;              // a file an undo puts back (a log cut back to its old length)
constexpr int kUndoSourceChannel = 25;        // the log an undo cuts back, read
constexpr int kKeyToolKeyChannel = 30;        // the key file m-rak-keys reads or writes
constexpr int kKeyToolTextChannel = 31;       // the text file m-rak-keys writes

}  // namespace mrak
