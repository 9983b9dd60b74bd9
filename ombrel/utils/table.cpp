// The list of utility records. A record is a plain constant in its utility's file and this list
// names each one, so the linker keeps every utility's object even from a static library.
#include "ombrel/utils/table.hpp"

namespace ombrel {

std::span<const utilRecord* const> utilityRecords() {
    static constexpr const utilRecord* records[] = {
        &testRecord,  &bracketTestRecord, &findRecord,    &cutRecord,       &trRecord,
        &uniqRecord,  &nlRecord,          &teeRecord,     &pasteRecord,     &commRecord,
        &foldRecord,  &expandRecord,      &revRecord,     &seqRecord,       &odRecord,
        &xxdRecord,   &base64Record,      &cksumRecord,   &sha256sumRecord, &md5sumRecord,
        &diffRecord,  &sedRecord,         &xargsRecord,   &catRecord,       &lsRecord,
        &cpRecord,    &mvRecord,          &rmRecord,      &mkdirRecord,     &rmdirRecord,
        &touchRecord, &basenameRecord,    &dirnameRecord, &printfRecord,    &umaskRecord,
        &grepRecord,  &sortRecord,        &wcRecord,      &headRecord,      &tailRecord,
    };
    return records;
}

} // namespace ombrel
