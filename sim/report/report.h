// The run report: what the pins and devices did, how the firmware stopped, what the model
// could not answer. It reads the board and what the engine knows of the run; it does not
// depend on how the run was driven (a session, the debugger, the live board).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../board/board.h"
#include "../engine/engine.h"
#include "image_tables.h"

namespace sim {

// A key press that was scheduled for the run, as the report names it.
struct KeyPress {
    Pin pin;
    double at_s, for_s;
};

// What the report says about a run beyond the board's own state.
struct RunFacts {
    std::string image;
    EngineKind engine = EngineKind::Native;
    double wall_s = 0;
    const Engine *core = nullptr;          // its fault and stack figures, when there is one
    const ImageTables *tables = nullptr;   // the image's font, for the LCD's text
    std::vector<Pin> keys;                 // the keys the image reads
    std::vector<KeyPress> presses;
};

nlohmann::json make_report(const Board &board, const RunFacts &run);

} // namespace sim
