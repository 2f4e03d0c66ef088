// One table says what any failure of the download side means: its reason, whether what arrived is
// kept, whether the whole file may do better than a delta, and how the player is told.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "files/FileError.h"
#include "updater/ChunkIndex.h"
#include "updater/DownloadPhase.h"
#include "updater/FailureTable.h"
#include "updater/NetworkError.h"
#include "updater/StrictJson.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

struct Row {
    const char* name;
    // Throws when called and not when the table is built, so the exception starts inside the
    // test's try block.
    std::function<void()> raise;
    // Empty where the classification names no reason, as for a refused index or a JSON error.
    std::optional<FailureReason> reason;
    // In each row this is the opposite of `wholeMayDoBetter`: either what arrived is worth
    // resuming from, or it is dropped and the whole file is worth a try.
    bool keepsPartial;
    bool wholeMayDoBetter;
    // True for failures before any data could come: no connection, no name, no accepted
    // certificate. A connection lost later has the same reason, `connect`, but is not unreachable.
    bool unreachable;
    // Empty for the user's own cancellation, which needs no telling. Figures are rounded in
    // decimal units: 7168 bytes read as 7.2 kB, and 8000 ms as 8 seconds.
    std::string explanation;
};

const Row rows[] = {
    {"no server at the address", [] { throw NetworkError(CURLE_COULDNT_CONNECT, "refused"); },
     FailureReason::connect, true, false, true, "The update server cannot be reached."},
    {"no such name", [] { throw NetworkError(CURLE_COULDNT_RESOLVE_HOST, "no name"); },
     FailureReason::connect, true, false, true, "The update server cannot be reached."},
    {"a certificate refused", [] { throw NetworkError(CURLE_PEER_FAILED_VERIFICATION, "refused"); },
     FailureReason::tls, true, false, true, "The update server's identity could not be verified."},
    // A connection lost under way, whole file or delta alike: what came was right so far.
    {"a connection reset", [] { throw NetworkError(CURLE_RECV_ERROR, "reset"); },
     FailureReason::connect, true, false, false, "The connection to the update server was lost."},
    {"an answer cut short", [] { throw NetworkError(CURLE_PARTIAL_FILE, "short"); },
     FailureReason::connect, true, false, false, "The connection to the update server was lost."},
    {"silence", [] { throw NetworkError(CURLE_OPERATION_TIMEDOUT, "silent", 8000ms); },
     FailureReason::timeout, true, false, false,
     "The download stopped: no data from the update server for 8 seconds."},
    {"a stall", [] { throw DownloadStalled(7168, StallRule{}); }, FailureReason::timeout, true,
     false, false,
     "The download stopped: only 7.2 kB came from the update server over the last 60 seconds."},
    {"the user's cancellation",
     [] { throw Invalid("Update cancelled.", FailureReason::cancelled); }, FailureReason::cancelled,
     true, false, false, ""},
    {"an answer refused",
     [] { throw Invalid("Unexpected update server response.", FailureReason::httpStatus); },
     FailureReason::httpStatus, false, true, false,
     "The update server sent an answer the launcher cannot accept."},
    {"wrong bytes",
     [] {
         // This text does not reach the player: the explanation follows from the reason `digest`
         // and has its own wording.
         throw Invalid("Downloaded update file did not match its signature.",
                       FailureReason::digest);
     },
     FailureReason::digest, false, true, false,
     "A downloaded file did not match its signature: it was damaged on the way or on the update "
     "server."},
    {"too little space",
     [] {
         // Here the exception's own text is the explanation, since it holds the sizes the player
         // needs. The full disk in the next row arrives as a file error instead, and its text gets
         // an introduction.
         throw Invalid("Not enough disk space: the update needs 335 MB and 150 MB are free.",
                       FailureReason::disk);
     },
     FailureReason::disk, true, false, false,
     "Not enough disk space: the update needs 335 MB and 150 MB are free."},
    {"a full disk", [] { failFile(FileStep::writeFile, "/state/cache/x.partial", ENOSPC); },
     FailureReason::disk, true, false, false,
     "The update could not be written to the disk: The file \u201cx.partial\u201d couldn\u2019t be "
     "written. (No space left on device)"},
    // A compressed copy that decodes to more than its file: the plain file may well do.
    {"a copy past its signed size",
     [] { throw Invalid("Update response exceeded its signed size.", FailureReason::size); },
     FailureReason::size, false, true, false,
     "The update server sent an answer the launcher cannot accept."},
    // A chunk or finer index that does not read: the whole file, or the chunks alone, may do.
    {"an index refused", [] { throw ChunkIndex::Refused("it is short"); }, std::nullopt, false,
     true, false, "The update could not be installed."},
    {"anything else", [] { throw JsonError("not JSON"); }, std::nullopt, false, true, false,
     "The update could not be installed."},
};

TEST(FailureTable, EachFailureHasItsMeaning) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.raise();
            // Without this, a row whose function returns normally would pass with nothing checked.
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::exception& error) {
            // The error is caught by reference, so `classify` still gets the object that was
            // thrown, with its real type, and not a copy cut down to `std::exception`.
            const FailureClass meaning = classify(error);
            EXPECT_EQ(meaning.reason, row.reason);
            EXPECT_EQ(meaning.keepsPartial, row.keepsPartial);
            EXPECT_EQ(meaning.wholeMayDoBetter, row.wholeMayDoBetter);
            // Asked of the error itself, because the classification alone cannot tell a refused
            // connection from one that was reset.
            EXPECT_EQ(unreachable(error), row.unreachable);
            // A row without a reason is explained as `other`, which gives "The update could not be
            // installed."
            EXPECT_EQ(explanation(error, meaning.reason.value_or(FailureReason::other)),
                      row.explanation);
        }
    }
}

}  // namespace
}  // namespace velmora::test
