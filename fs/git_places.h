// Internal to fs/. Where a git work tree keeps the ignore files that hold for all of it: the
// repository's info/exclude and the user's excludes file (core.excludesFile).
#pragma once

#include <string>

namespace Vell::IMPL {

// True when the folder `dir` (ending in "/") is the top of a work tree: it holds ".git", a
// folder or a file pointing to one.
bool IsWorkTreeTop(const std::string& dir);

// The info/exclude file of the work tree whose top is `top` (ending in "/"), in its common git
// folder for a linked work tree; empty when there is none to be found.
std::string InfoExcludeFile(const std::string& top);

// The excludes file that git would read for the work tree at `top`: the value of
// core.excludesFile as `git config` gives it (all of git's config files, "~" resolved) when
// git is installed, else and when it is unset $XDG_CONFIG_HOME/git/ignore or
// $HOME/.config/git/ignore; empty when none can be named.
std::string ExcludesFile(const std::string& top);

} // namespace Vell::IMPL
