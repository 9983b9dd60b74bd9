#include "ombrel/builtins.hpp"

#include "libfendral/edit/edit.hpp"
#include "libfendral/recovery.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

int biEdit(Shell& sh, const argList& args) {
    std::vector<std::string> words(args.begin() + 1, args.end());
    auto parsed = fendral::ParseEditArgs(words);
    if (!parsed) {
        utilError(sh, "edit", "%v", parsed.error().text());
        return 2;
    }
    fendral::EditFiles files;
    files.Files = sh.host.files;
    files.Dir = sh.Dir();
    files.Umask = sh.umask;
    const std::string* home = sh.VarRef("HOME");
    files.RecoveryDir = fendral::RecoveryDirFor(*sh.host.files, home ? *home : "");
    auto name = fendral::EditConfigName([&](std::string_view v) {
        const std::string* value = sh.VarRef(v);
        return value ? *value : std::string();
    });
    std::optional<fendral::EditConfig> config;
    if (!name.empty()) {
        config.emplace();
        config->Files = sh.host.files;
        config->Name = name;
    }
    auto st = fendral::RunEdit(sh.host, files, config ? &*config : nullptr, parsed->mono,
                               parsed->nohi, parsed->name, false);
    if (!st) {
        utilError(sh, "edit", "%v", st.error().text());
        return 1;
    }
    return 0;
}

} // namespace ombrel
