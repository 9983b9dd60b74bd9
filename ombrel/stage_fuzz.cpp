// Fuzzes the stage record's reader with arbitrary texts: it must take as JSON exactly what a
// general-purpose JSON reader takes, and a record it accepts must come back the same through
// the writer.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "ombrel/stage.hpp"

// Whether the general reader refuses text for a number beyond a double's range, which JSON's
// grammar allows: it stops there, so it cannot say whether the rest is JSON.
static bool beyondDoubles(std::string_view text) {
    try {
        auto parsed = nlohmann::json::parse(text);
        (void)parsed;
    } catch (const nlohmann::json::out_of_range& e) {
        return e.id == 406;
    } catch (const nlohmann::json::exception&) {
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    bool object = false;
    auto rec = ombrel::parseStage(text, &object);
    size_t first = text.find_first_not_of(" \t\r\n");
    // A NUL byte is never JSON, but the general reader takes it for the end of its input.
    bool want = first != std::string_view::npos && text[first] == '{' &&
                text.find('\0') == std::string_view::npos && nlohmann::json::accept(text);
    if (!want && beyondDoubles(text)) return 0;
    if (object != want || ombrel::holdsJSONObject(text) != want) std::abort();
    if (!rec) return 0;
    auto again = ombrel::encodeStage(*rec);
    if (!again) std::abort(); // every string the reader gives is UTF-8
    auto back = ombrel::parseStage(*again);
    if (!back || back->Command != rec->Command || back->Args != rec->Args ||
        back->Vars.size() != rec->Vars.size() || back->Aliases != rec->Aliases ||
        back->Funcs != rec->Funcs || back->Line != rec->Line || back->Umask != rec->Umask)
        std::abort();
    for (size_t i = 0; i < rec->Vars.size(); ++i)
        if (back->Vars[i].Value != rec->Vars[i].Value || back->Vars[i].Name != rec->Vars[i].Name)
            std::abort();
    if (*ombrel::encodeStage(*back) != *again) std::abort();
    return 0;
}
