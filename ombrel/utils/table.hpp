// The in-process utilities. Each one's file under ombrel/utils/ opens with its record (name,
// entry, group, usage, summary); utilityRecords() lists them, and the command table, the help
// rows, the group lists and command -p's list of system utilities are all read from it.
#pragma once

#include <span>

#include "ombrel/builtins.hpp"

namespace ombrel {

using utilRecord = commandRow<builtinFunc>;

// Every utility's record, in the order the command table takes them.
std::span<const utilRecord* const> utilityRecords();

extern const utilRecord testRecord;
extern const utilRecord bracketTestRecord;
extern const utilRecord findRecord;
extern const utilRecord cutRecord;
extern const utilRecord trRecord;
extern const utilRecord uniqRecord;
extern const utilRecord nlRecord;
extern const utilRecord teeRecord;
extern const utilRecord pasteRecord;
extern const utilRecord commRecord;
extern const utilRecord foldRecord;
extern const utilRecord expandRecord;
extern const utilRecord revRecord;
extern const utilRecord seqRecord;
extern const utilRecord odRecord;
extern const utilRecord xxdRecord;
extern const utilRecord base64Record;
extern const utilRecord cksumRecord;
extern const utilRecord sha256sumRecord;
extern const utilRecord md5sumRecord;
extern const utilRecord diffRecord;
extern const utilRecord sedRecord;
extern const utilRecord xargsRecord;
extern const utilRecord catRecord;
extern const utilRecord lsRecord;
extern const utilRecord cpRecord;
extern const utilRecord mvRecord;
extern const utilRecord rmRecord;
extern const utilRecord mkdirRecord;
extern const utilRecord rmdirRecord;
extern const utilRecord touchRecord;
extern const utilRecord basenameRecord;
extern const utilRecord dirnameRecord;
extern const utilRecord printfRecord;
extern const utilRecord umaskRecord;
extern const utilRecord grepRecord;
extern const utilRecord sortRecord;
extern const utilRecord wcRecord;
extern const utilRecord headRecord;
extern const utilRecord tailRecord;

// The entries that files other than their own call (the unit tests); the first word is the
// command name as typed. Every other entry is declared in its own file or its utility's header.
int utilBase64(Shell& sh, const argList& args);
int utilCksum(Shell& sh, const argList& args);
int utilCp(Shell& sh, const argList& args);
int utilFind(Shell& sh, const argList& args);
int utilHead(Shell& sh, const argList& args);
int utilLs(Shell& sh, const argList& args);
int utilMd5sum(Shell& sh, const argList& args);
int utilMv(Shell& sh, const argList& args);
int utilOd(Shell& sh, const argList& args);
int utilRm(Shell& sh, const argList& args);
int utilSed(Shell& sh, const argList& args);
int utilSeq(Shell& sh, const argList& args);
int utilSha256sum(Shell& sh, const argList& args);
int utilSort(Shell& sh, const argList& args);
int utilTail(Shell& sh, const argList& args);
int utilTee(Shell& sh, const argList& args);
int utilTr(Shell& sh, const argList& args);
int utilWc(Shell& sh, const argList& args);
int utilXxd(Shell& sh, const argList& args);

} // namespace ombrel
