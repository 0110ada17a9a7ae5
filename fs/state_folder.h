// CStateFolder: the user's state folder ($XDG_STATE_HOME/qln, else ~/.local/state/qln), where
// a journal goes when the file's own folder refuses one. A run opens it once, without following
// a link, and judges it on that descriptor; every journal made, found, read or removed there
// goes through it, so a name swapped for another folder meanwhile leads nowhere new. Used by
// the journal units alone.
#pragma once

#include "fs/folder.h"
#include "runtime/buffer.h"

#include <memory>
#include <string>

namespace Vell {

class CStateFolder;
using StateFolderRef = std::shared_ptr<const CStateFolder>;

class CStateFolder {
public:
    // The run's state folder when it is there and private to this user: a real folder (not a
    // link to one) owned by the effective user that neither group nor others may write to,
    // checked on its descriptor each time. Null otherwise. With `create` one that is not there
    // yet is made first (0700, missing parents too). The folder is opened at its first use and
    // kept open for the run, and a name found to hold no folder (a link) stays refused; a name
    // the environment changes is looked at afresh.
    static StateFolderRef Open(bool create = false);
    // The state folder's path when it is there but not private (then never used); empty when
    // it is private, missing or not named.
    static std::string Ignored();

    CStateFolder(CFd fd, std::string path) : fd(std::move(fd)), path(std::move(path)) {}

    int Get() const noexcept { return fd.Get(); }
    // The path of `entry` in the folder, for messages.
    nbuffer PathOf(const std::string& entry) const;

private:
    CFd fd;
    std::string path;
};

} // namespace Vell
