// CDir: one directory held as a full path ending in "/", the path rules, the wildcard walks
// that turn file patterns into full paths, and the whole-file read and rewrite.
//
// Paths use "/" only; full paths are made lexically ("." and ".." resolved without following
// symbolic links). A walk lists the entries of each directory in byte order of their names;
// only regular files (and links to them) are files, and links to directories are never entered.
// What a walk finds is held to more than what a pattern names outright: version-control
// metadata (.git, .hg, .svn) is skipped, and so is a link whose target lies outside the walked
// folder; a name without wildcards is looked up directly and follows its link. The walks that
// qln makes (FindFiles, file lists) enter every folder through its parent's descriptor and hand
// on each file's folder (see CFolder), so that reading and rewriting it never looks its path up.
// WriteFile rewrites in place: when it fails with an error it puts the file back to its original
// content and length, as far as the system still lets it write; one cut short by a crash, a kill
// or a power loss can leave the file partly rewritten (COpenFile's rewrite keeps a journal).
#pragma once

#include "fs/file_identity.h"
#include "fs/folder.h"
#include "runtime/buffer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Vell {

class CWalkFilter;

// One file a walk reached: its full path, and whether the pattern named it outright (a name
// without wildcards, in the pattern's own folder) rather than a listing having found it, and
// the file the walk saw there (empty when the name could not be examined), and whether the
// walk read its whole folder and saw no journal name for it there; and the folder it was
// found in with its name there (`entry` holds the rest of the path when a folder of a listed
// name was missing).
struct FoundFile {
    nbuffer path;
    bool named = false;
    std::optional<FileIdentity> identity;
    bool journal_unlisted = false;
    FolderRef folder;
    nbuffer entry;
};

// A folder a walk could not enter or list (its full path, ending in "/"), and why.
struct UnenteredFolder {
    nbuffer path;
    int error = 0;
};

class CDir {
public:
    // Opens `dir_path` (see Open).
    explicit CDir(const nbuffer& dir_path, bool create = false, bool no_check = false);

    // Holds the full directory form of `dir_path` ("src" -> "/cwd/src/"). Unless `no_check` is
    // set a missing directory is created with `create` (parents too), else throws dirExp code 3
    // "CDir::Open - error open dir : not exist" naming it and the current directory. An empty
    // argument throws code 2. On any failure the object holds an empty path.
    void Open(const nbuffer& dir_path, bool create = false, bool no_check = false);
    // A new object for `sub_path` (relative) below this one; a missing one throws code 3.
    CDir OpenSubDir(const nbuffer& sub_path) const;
    // The full directory path, ending in "/".
    const nbuffer& GetPath() const noexcept { return path; }

    // Appends to `list` the full paths of the files that `pattern` names relative to this
    // directory, and returns the list's size. The pattern may carry a directory part
    // ("sub/*.txt", "../*.txt", "/abs/*.c"); a pattern naming a directory ("src", ".") stands
    // for all its files; an empty one is "*". Wildcards are "*" and "?" (one character); all
    // else is literal and case-sensitive. With `recursive` every real sub-directory below is
    // searched too: first the base directory, then the sub-directories depth first, each
    // directory's descendants before itself, siblings in byte order. Hidden (leading ".")
    // files and directories count only with `include_hidden`. FIFOs, devices and sockets are
    // never listed nor opened. Entries named .git, .hg or .svn are neither entered nor listed
    // (a directory part of the pattern that names one still reaches it), and a link is listed
    // only when its target lies inside the folder the pattern walks. A name part without
    // wildcards is looked up directly in each folder, and in the pattern's own folder it is
    // taken as named: links followed wherever they lead, a .git file included. A missing directory
    // part throws code 3; a directory whose files cannot be searched holds none, one that fails
    // mid-listing throws code 19; with `recursive` a sub-directory that cannot be listed throws
    // code 20 (see GetAllSubDirs). The list is never emptied and keeps what was appended when a
    // walk fails. Example, tree a.txt one/b.txt one/deep/c.txt two/d.txt, "*.txt" recursive:
    //   a.txt, one/deep/c.txt, one/b.txt, two/d.txt (all as full paths).
    // Part of the library interface; qln itself walks with FindFiles.
    uint32_t GetAllFiles(std::vector<nbuffer>& list, nbuffer pattern, bool recursive,
                         bool include_hidden) const;
    // As GetAllFiles, each path marked as named by the pattern or found by the walk, with the
    // folder it was found in. With `threads` above 1 the folders are searched for files on
    // that many threads at once; the list, its order and the failures are those of one thread.
    // Each sub-folder is entered from its parent's descriptor, never through a link, so a tree
    // of any depth is walked. With `unentered`, a sub-folder that cannot be entered or listed
    // is appended there and the walk goes on (without it, code 20 as GetAllSubDirs throws).
    // With a `filter` the files and sub-directories it skips are left out (and not entered);
    // a named file never is.
    uint32_t FindFiles(std::vector<FoundFile>& list, nbuffer pattern, bool recursive,
                       bool include_hidden, uint32_t threads = 1,
                       const CWalkFilter* filter = nullptr,
                       std::vector<UnenteredFolder>* unentered = nullptr) const;
    // Appends the full paths (no final "/") of the directories matching `pattern` (same pattern
    // rules), descendants before each directory when `recursive`; "." and ".." only with
    // `include_dots` and never entered. Links to directories are not directories here, and
    // .git, .hg and .svn are skipped. The walk keeps its own stack, so any depth is fine. Returns
    // the list's size. A directory where nothing at all matches, or that cannot be listed,
    // throws code 20 "CDir::GetAllSubDirs - error init first find".
    // Part of the library interface; qln lists sub-directories only inside FindFiles.
    uint32_t GetAllSubDirs(std::vector<nbuffer>& list, nbuffer pattern, bool recursive,
                           bool include_hidden, bool include_dots) const;

    // --- path rules (text only unless said) ---

    // Repeated trailing "/" cut to one ("a/b//" -> "a/b/"); inner ones stay ("a//b").
    static nbuffer NormalizePath(const nbuffer& path_text);
    // NormalizePath, then a final "/" added to a non-empty path lacking one.
    static nbuffer ToDirPath(const nbuffer& path_text);
    // True when the path (normalised) names an existing directory, links followed.
    static bool IsDir(const nbuffer& path_text);
    // True when the path starts with "/".
    static bool IsAbsolutePath(const nbuffer& path_text) noexcept;
    // The directory path (ending in "/") and the entry name joined as they are.
    static nbuffer JoinName(const nbuffer& dir_path, const nbuffer& name);
    // In place: the directory part in directory form. "a/b/*.txt" -> "a/b/", "*.txt" -> "./",
    // "src" (a directory) -> "src/", "a/b/" -> "a/b/". Empty throws code 2.
    static void GetPathDir(nbuffer& path_text);
    // In place: the name part. "a/b/*.txt" -> "*.txt"; a directory or a path ending in "/"
    // -> empty. Empty throws code 2.
    static void GetPathFilename(nbuffer& path_text);
    // In place: the full path, the current directory joined in front of a relative path and
    // "." and ".." resolved lexically; a final "/" is kept. Empty throws code 2; no current
    // directory throws code 9 "CDir::ConvToFullPath - error convert to full path".
    static void ConvToFullPath(nbuffer& path_text);
    // The current directory in directory form. Failure throws code 12.
    static nbuffer GetPwd();
    // Creates the directory (with `recursive`, missing parents first); an existing one is left
    // alone. Empty throws code 2; a refusal throws code 8 "CDir::MakeDir - error create dir".
    static void MakeDir(const nbuffer& dir_path, bool recursive);

    // --- whole files ---

    // Replaces `dest` by the whole content of the regular file `name`, read under a shared
    // lock (a writer holding the file: CSysFile::Open code 4, EWOULDBLOCK). `dest` is emptied
    // first (a shared block let go, a private one kept). Empty name: code 2 "CDir::ReadFile -
    // read what ?". A FIFO, device or socket is refused unopened, and a file too big for a
    // byte buffer (4 GiB or more) is refused unread: code 7 "CDir::ReadFile - ...".
    // Open and read failures are CSysFile's (a directory: code 4 "Is a directory").
    // Part of the library interface; qln itself reads files through COpenFile.
    static void ReadFile(const nbuffer& name, bbuffer& dest);
    // Writes `src` to the file `name` in place under an exclusive lock, creating a missing
    // file: replacing its content (the file ends up exactly `src`), or with `append` after it;
    // then with `flush` forces it to the device. Same inode, mode, owner and links. If writing
    // fails part-way (size limit, no space, I/O error) the file is put back to its original
    // content and length and the CSysFile error is thrown (code 9, or code 4 from the open).
    // Empty name: code 2 "CDir::WriteFile - write what ?"; a FIFO, device or socket: code 9
    // "CDir::WriteFile - not a regular file".
    // Part of the library interface; qln itself rewrites files through COpenFile.
    static void WriteFile(const nbuffer& name, const bbuffer& src, bool flush, bool append);

private:
    void __WalkSubDirs(std::vector<nbuffer>& list, const nbuffer& pattern, bool recursive,
                       bool include_hidden, bool include_dots) const;
    void __WalkFiles(std::vector<FoundFile>& list, const nbuffer& pattern, bool recursive,
                     bool include_hidden, uint32_t threads, const CWalkFilter* filter,
                     std::vector<UnenteredFolder>* unentered) const;

    nbuffer path;
};

// The names of a file list resolved against one folder (the base), the folders they pass
// through entered once and kept for the names after.
class CListedFiles {
public:
    // With a `filter`, a name it skips, or one of whose folders below the base it skips, is
    // left out.
    explicit CListedFiles(const CDir& base, const CWalkFilter* filter = nullptr);
    ~CListedFiles();

    // Appends the file `name` (taken literally, relative to the base) as found, when the walks
    // would list it: a regular file or a link to one, not inside .git, .hg or .svn. Its folders
    // are entered one at a time from the base, and a link (a folder's or the file's) counts
    // only when its target lies inside the base; a name that leaves the base ("../x",
    // "/elsewhere/x") is left out as such a link is. A name that does not exist (or cannot be
    // examined) is appended too, so that reading it reports it; directories, FIFOs, devices
    // and sockets are left out unopened.
    void Find(std::vector<FoundFile>& list, const nbuffer& name);

private:
    nbuffer base;
    const CWalkFilter* filter;
    FolderRef root;
    std::map<std::string, FolderRef> folders; // by full path, ending in "/"
};

} // namespace Vell
