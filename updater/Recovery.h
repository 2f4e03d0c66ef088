#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updater/UpdateContext.h"

namespace velmora {

// Closes a transaction that an earlier run left open, and leaves the game folder in a verified
// release: the clean-up of one that was already accepted is finished, and every game file of one
// that was not is put back. Never forward. Nothing when no transaction is open.
void recoverTransaction(UpdateContext& context, const std::optional<UpdateListing>& accepted);

// Gives the game file of `change` the journal's copy `area` + `index`, once that copy proves to
// hold `digest`; "Interrupted update backup changed." when it is missing or does not. The copy is
// linked, not written anew, so that closing a transaction needs no space on the disk: a disk that
// filled up during the transaction must not keep it from being closed. It is copied only where the
// file system takes no link.
void putCopyInPlace(UpdateContext& context, const Folder& journal, const UpdateChange& change,
                    std::string_view area, std::size_t index, const std::string& digest);

// Closes each journaled change in order with `close`, once it proves to agree with the release
// the journal belongs to (`agrees`), to have a safe path and to be the only change of its path;
// "Interrupted update path changed." otherwise. A change that `close` refuses as one the journal
// brings to neither release ("Interrupted update backup changed.", "Interrupted update
// encountered foreign bytes.") leaves its path in the context's differingPath.
void closeChanges(UpdateContext& context, const UpdateIntent& intent,
                  const std::function<bool(const UpdateChange&)>& agrees,
                  const std::function<void(const UpdateChange&, std::size_t index)>& close);

}  // namespace velmora
