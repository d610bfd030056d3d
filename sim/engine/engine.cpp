#include "engine.h"

#include "emulated/emulated_engine.h"
#include "native/native_engine.h"

namespace sim {

const char *engine_name(EngineKind kind) { return kind == EngineKind::Native ? "native" : "emulated"; }

std::optional<EngineKind> parse_engine(const std::string &name)
{
    if (name == "native")
        return EngineKind::Native;
    if (name == "emulated")
        return EngineKind::Emulated;
    return std::nullopt;
}

std::unique_ptr<Engine> make_engine(EngineKind kind, Board &board)
{
    if (kind == EngineKind::Native)
        return std::make_unique<NativeEngine>(board);
    return std::make_unique<EmulatedEngine>(board);
}

std::string resolve_image(const std::string &name_or_path, EngineKind kind)
{
    if (name_or_path.find('/') != std::string::npos || name_or_path.find('.') != std::string::npos)
        return name_or_path;
    const std::string bin = VBOARD_BIN_DIR;
    if (kind == EngineKind::Native)
        return bin + "/native/" + name_or_path + ".so";
    return bin + "/" + name_or_path + ".elf";
}

std::string image_name(const std::string &name_or_path)
{
    std::string base = name_or_path.substr(name_or_path.find_last_of('/') + 1);
    return base.substr(0, base.find('.'));
}

} // namespace sim
