// The LCD driver in its three variants, seen from the pins: the lcdprobe images run a fixed
// sequence of driver calls (tests/images/lcdprobe/main.cpp), each step opened by the no-op
// command 0xE3, and the bytes a controller would take are decoded from CS, A0, SCL and SI.
#include <gtest/gtest.h>

#include <algorithm>

#include "elf_reader.h"
#include "engines.h"
#include "lcd_bus_decoder.h"

namespace {

using Bytes = LcdBytes;
using sim::Cycle;
using sim::EngineKind;

enum class Variant { Ssi, Invert, Plain };
const char *const kVariantNames[] = {"ssi", "invert", "plain"};
void PrintTo(Variant v, std::ostream *os) { *os << kVariantNames[int(v)]; }

const char *image_of(Variant v)
{
    return v == Variant::Ssi ? "lcdprobe_ssi" : v == Variant::Invert ? "lcdprobe_invert" : "lcdprobe_plain";
}

// The probe's steps, in its order.
enum Step {
    kBytes, kInit, kClear,
    kDrawFirst, // drawing calls 0-12 in steps 3-15
    kBlockUpper = kDrawFirst + 13, kBlockLower, kGraphic, // bit-bang variants
    kInvertFirst, // invert variant: calls 13-15, then the two polarities
    kReversed = kInvertFirst + 3, kNormal,
};

constexpr uint8_t kStepMark = 0xE3;
constexpr uint32_t kRstData = 0x40024000 + (0x20 << 2); // PE5 through the masked DATA window
constexpr Cycle kHalfBit = 125; // SSI3 at 50 kbit/s from 12.5 MHz: 250 cycles a bit

std::vector<uint8_t> complement(std::vector<uint8_t> v)
{
    for (auto &b : v)
        b = uint8_t(~b);
    return v;
}

class LcdDriver : public ::testing::TestWithParam<std::tuple<EngineKind, Variant>> {
protected:
    void SetUp() override
    {
        kind_ = std::get<0>(GetParam());
        variant_ = std::get<1>(GetParam());
        s_ = start(kind_, image_of(variant_));
        ASSERT_TRUE(s_->engine);
        elf_ = std::make_unique<ElfReader>(sim::resolve_image(image_of(variant_), sim::EngineKind::Emulated));
        ASSERT_TRUE(elf_->ok()) << "build the arm tree first";
        wiring_ = variant_ == Variant::Ssi ? ssi_wiring() : bitbang_wiring();
        bus_ = std::make_unique<LcdBusDecoder>(s_->board.chip.pins, wiring_);
        s_->board.chip.bus.write_observer = [this](uint32_t addr, uint32_t value) {
            if (addr == kRstData)
                rst_writes_.push_back({s_->board.chip.sched.now(), value});
        };
        for (double t = 0.01; t < 3.0 && s_->engine->read_global("probe_done").value_or(0) == 0; t += 0.01)
            s_->run_to(t);
        ASSERT_EQ(s_->engine->read_global("probe_done").value_or(0), 1u) << "the probe did not finish";
        ASSERT_FALSE(s_->engine->fault()) << s_->engine->fault()->handler << ": " << s_->engine->fault()->detail;

        // Cut the stream into steps at the markers; nothing comes before the first one.
        const Bytes &all = bus_->bytes();
        ASSERT_FALSE(all.empty());
        ASSERT_EQ(all.front(), lcd_cmd(kStepMark));
        for (const LcdByte &b : all) {
            if (b == lcd_cmd(kStepMark))
                steps_.emplace_back();
            else
                steps_.back().push_back(b);
        }
        ASSERT_TRUE(steps_.back().empty()) << "the closing marker ends the sequence";
        steps_.pop_back();
        const size_t expected = variant_ == Variant::Ssi ? kBlockUpper : variant_ == Variant::Plain ? kInvertFirst : kNormal + 1;
        ASSERT_EQ(steps_.size(), expected);
    }

    std::vector<uint8_t> table(const char *name, size_t offset, size_t n)
    {
        const auto b = elf_->bytes(name);
        EXPECT_GE(b.size(), offset + n) << name;
        if (b.size() < offset + n)
            return std::vector<uint8_t>(n, 0);
        return {b.begin() + long(offset), b.begin() + long(offset + n)};
    }
    uint32_t table_word(const char *name)
    {
        const auto w = elf_->words(name);
        return w.empty() ? 0 : w[0];
    }

    // The display bytes of one half (0 upper, 1 lower) of code c as the variant sends them.
    std::vector<uint8_t> char_half(uint8_t c, int half)
    {
        const auto glyph = table("asc", (c - 0x20u) * 16, 16);
        if (variant_ == Variant::Ssi)
            return {glyph.begin() + 8 * half, glyph.begin() + 8 * half + 8};
        return lcd_transpose(glyph.data() + 8 * half);
    }
    Bytes char_stream(uint8_t c, unsigned row, unsigned col)
    {
        return lcd_cell(row, col, char_half(c, 0), char_half(c, 1));
    }
    Bytes glyph_stream(unsigned index, unsigned row, unsigned col)
    {
        return lcd_cell(row, col, table("CHINESE_MATRIX", index * 32, 16), table("CHINESE_MATRIX", index * 32 + 16, 16));
    }

    EngineKind kind_{};
    Variant variant_{};
    std::unique_ptr<sim::Session> s_;
    std::unique_ptr<ElfReader> elf_;
    LcdWiring wiring_{};
    std::unique_ptr<LcdBusDecoder> bus_;
    std::vector<std::pair<Cycle, uint32_t>> rst_writes_;
    std::vector<Bytes> steps_;
};

TEST_P(LcdDriver, SendsBytesMostSignificantBitFirstWithTheInvertRulesOfTheVariant)
{
    // 0x80 decodes as 0x80 only if SI is high for the first clock and low for the other seven.
    Bytes expected = {lcd_cmd(0x80), lcd_data(0x5A), lcd_cmd(0x01), lcd_cmd(0x02), lcd_cmd(0x03), lcd_cmd(0x04)};
    if (variant_ == Variant::Invert) // (0x00, true) (0x0F, true) (0x0F, false)
        lcd_append(expected, lcd_data_run({0xFF, 0xF0, 0x0F}));
    if (variant_ == Variant::Plain) // types 2, 1, 1, 0: only type 1 inverts
        lcd_append(expected, lcd_data_run({0x00, 0xFF, 0xF0, 0x0F}));
    EXPECT_EQ(steps_[kBytes], expected);
}

TEST_P(LcdDriver, KeepsCsLowAndChangesA0OnlyBetweenBytes)
{
    EXPECT_EQ(bus_->cs_rises(), 0) << "no operation drives CS high";
    EXPECT_EQ(bus_->deselected_clocks(), 0);
    const Bytes &all = bus_->bytes();
    for (const LcdByte &b : all)
        ASSERT_TRUE(b.a0_steady) << b << " at cycle " << b.last;
    // Over SSI the frame must have left the port completely (its last falling clock edge)
    // before A0 moves for the next byte.
    const Cycle settle = variant_ == Variant::Ssi ? kHalfBit : 0;
    const auto &a0 = s_->board.chip.pins.edges(wiring_.a0);
    ASSERT_GT(a0.size(), 2u);
    for (const sim::Edge &e : a0) {
        auto next = std::find_if(all.begin(), all.end(), [&](const LcdByte &b) { return b.first > e.cycle; });
        ASSERT_NE(next, all.end());
        if (next != all.begin()) {
            EXPECT_GE(e.cycle, std::prev(next)->last + settle) << "A0 edge at " << e.cycle;
        }
    }
}

TEST_P(LcdDriver, ZeroDelaysReturnAtOnce)
{
    const Bytes &b = steps_[kBytes];
    ASSERT_GE(b.size(), 6u);
    const Cycle zero = b[3].first - b[2].last; // LCD_Delay2(0), LCD_Delay3(0) between them
    const Cycle unit = b[4].first - b[3].last; // LCD_Delay2(1)
    const Cycle none = b[5].first - b[4].last; // nothing between them
    EXPECT_LE(zero, none + 100);
    // The emulated core executes the loop passes: one unit is at least 990 of them. The
    // native engine charges nothing for plain loops.
    if (kind_ == EngineKind::Emulated) {
        EXPECT_GE(unit, none + 990);
    }
}

TEST_P(LcdDriver, InitPulsesResetThenSendsTheTwelveSetUpCommands)
{
    Bytes expected = lcd_set_up();
    lcd_append(expected, lcd_cmds({0xA6, 0xAF}));
    EXPECT_EQ(steps_[kInit], expected);

    ASSERT_GE(rst_writes_.size(), 2u);
    EXPECT_EQ(rst_writes_[0].second, 0u) << "RST low first";
    EXPECT_EQ(rst_writes_[1].second, 0x20u);
    const Cycle first_cmd = steps_[kInit].front().first;
    EXPECT_LT(rst_writes_[1].first, first_cmd);
    // RST was already low from LCD_Enable: the pin shows the release only.
    const auto &rst = s_->board.chip.pins.edges(wiring_.rst);
    ASSERT_FALSE(rst.empty());
    EXPECT_EQ(rst.front().level, 1);
    EXPECT_EQ(rst.front().cycle, rst_writes_[1].first);
    if (kind_ == EngineKind::Emulated) { // LCD_Delay2(50) after each edge
        EXPECT_GE(rst_writes_[1].first - rst_writes_[0].first, 50u * 990);
        EXPECT_GE(first_cmd - rst_writes_[1].first, 50u * 990);
    }
    const size_t pulses = variant_ == Variant::Invert ? 3 : 1;
    EXPECT_EQ(rst_writes_.size(), 2 * pulses);
}

TEST_P(LcdDriver, ClearWritesEveryPageAndColumnFromColumnZero)
{
    const Bytes &clear = steps_[kClear];
    EXPECT_EQ(std::count_if(clear.begin(), clear.end(), [](const LcdByte &b) { return b.data; }), 1188);
    EXPECT_EQ(clear, lcd_clear()) << "pages 0-8, 132 zero bytes each, each from column 0";
}

struct DrawCase {
    const char *what;
    bool chinese;
    unsigned code, row, col;
    bool drawn;
};

TEST_P(LcdDriver, DrawsOnlyWithinTheScreenAndTheTables)
{
    const uint32_t glyphs = table_word("chinese_glyph_count");
    const bool has_block = variant_ != Variant::Plain; // the 96-glyph font ends at 0x7F
    const DrawCase cases[] = {
        {"char at column 119", false, 'A', 0, 119, true},
        {"char at column 120", false, 'A', 0, 120, false},
        {"char at row 3, column 16", false, 'B', 3, 16, true},
        {"char at row 4", false, 'B', 4, 16, false},
        {"char at row 1, column 117", false, 'C', 1, 117, true},
        {"code below the font", false, 0x1F, 0, 0, false},
        {"solid block 0x80", false, 0x80, 2, 40, has_block},
        {"code 0xFF", false, 0xFF, 0, 0, false},
        {"glyph at column 111", true, 1, 3, 111, true},
        {"glyph at column 112", true, 1, 3, 112, false},
        {"glyph at row 4", true, 2, 4, 0, false},
        {"index past the table", true, glyphs, 0, 0, false},
        {"last index of the table", true, glyphs - 1, 0, 20, true},
    };
    const uint32_t results = s_->engine->read_global("probe_results").value_or(0);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const DrawCase &c = cases[k];
        const Bytes &got = steps_[kDrawFirst + k];
        EXPECT_EQ((results >> k) & 1, c.drawn ? 1u : 0u) << c.what;
        if (!c.drawn) {
            EXPECT_TRUE(got.empty()) << c.what << " sent " << got.size() << " bytes";
            continue;
        }
        const Bytes expected = c.chinese ? glyph_stream(c.code, c.row, c.col) : char_stream(uint8_t(c.code), c.row, c.col);
        EXPECT_EQ(got, expected) << c.what;
    }
    // Spot checks of the addressing, independent of the stream builder above.
    EXPECT_EQ(Bytes(steps_[kDrawFirst + 2].begin(), steps_[kDrawFirst + 2].begin() + 3), lcd_cmds({0xB6, 0x11, 0x00}));
    EXPECT_EQ(Bytes(steps_[kDrawFirst + 4].begin(), steps_[kDrawFirst + 4].begin() + 3), lcd_cmds({0xB2, 0x17, 0x05}));
    if (has_block) {
        for (const LcdByte &b : steps_[kDrawFirst + 6]) {
            if (b.data) {
                EXPECT_EQ(b.value, 0xFF) << "the block fills its whole cell";
            }
        }
    }
}

// The bit-bang variants only: row-layout font and the picture.
class LcdBitBang : public LcdDriver {};

TEST_P(LcdBitBang, TransposesTheRowLayoutBlockIntoColumnBytes)
{
    // 'A' in row layout: 00 00 00 18 3C 66 66 66 | 7E 66 66 66 00 00 00 00.
    EXPECT_EQ(steps_[kBlockUpper], lcd_data_run({0x00, 0xE0, 0xF0, 0x18, 0x18, 0xF0, 0xE0, 0x00}))
        << "LCD_Draw_Byte's argument inverts nothing in the plain variant";
    const std::vector<uint8_t> lower = {0x00, 0x0F, 0x0F, 0x01, 0x01, 0x0F, 0x0F, 0x00};
    EXPECT_EQ(steps_[kBlockLower], lcd_data_run(variant_ == Variant::Invert ? complement(lower) : lower));
}

TEST_P(LcdBitBang, DrawsThePicturePageByPage)
{
    const auto picture = table("code_graphic1", 0, 1024);
    Bytes expected;
    for (unsigned p = 0; p < 8; ++p) {
        lcd_append(expected, lcd_address(p, 0));
        lcd_append(expected, lcd_data_run({picture.begin() + 128 * p, picture.begin() + 128 * p + 128}));
    }
    EXPECT_EQ(steps_[kGraphic], expected);
}

class LcdInvert : public LcdDriver {};

TEST_P(LcdInvert, DrawsInverseVideoAndSelectsThePolarity)
{
    const uint32_t results = s_->engine->read_global("probe_results").value_or(0);
    EXPECT_EQ((results >> 13) & 7, 7u) << "calls 13-15 draw";

    const std::vector<uint8_t> clear(8, 0x00), full(8, 0xFF);
    EXPECT_EQ(steps_[kInvertFirst], lcd_cell(1, 0, clear, clear)) << "0x80 inverted clears its cell";
    EXPECT_EQ(steps_[kInvertFirst + 1], lcd_cell(1, 8, full, full)) << "' ' inverted fills its cell";

    // Index 6 of this table is the vertical double arrow; inverted at row 2, column 60.
    const std::vector<uint8_t> up = {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02, 0x7F,
                                     0x02, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> down = {0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x40, 0xFE,
                                       0x40, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(steps_[kInvertFirst + 2], lcd_cell(2, 60, complement(up), complement(down)));

    // false selects the reversed display, true the normal one; each ends in a full clear.
    for (auto [step, polarity] : {std::pair{int(kReversed), uint8_t(0xA7)}, std::pair{int(kNormal), uint8_t(0xA6)}}) {
        Bytes expected = lcd_set_up();
        lcd_append(expected, lcd_cmds({polarity, 0xAF}));
        lcd_append(expected, lcd_clear());
        EXPECT_EQ(steps_[step], expected) << "step " << step;
    }
}

std::string variant_label(const ::testing::TestParamInfo<std::tuple<EngineKind, Variant>> &info)
{
    return std::string(sim::engine_name(std::get<0>(info.param))) + "_" + kVariantNames[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Variants, LcdDriver,
    ::testing::Combine(::testing::ValuesIn(all_engines()),
                       ::testing::Values(Variant::Ssi, Variant::Invert, Variant::Plain)),
    variant_label);
INSTANTIATE_TEST_SUITE_P(Variants, LcdBitBang,
                         ::testing::Combine(::testing::ValuesIn(all_engines()),
                                            ::testing::Values(Variant::Invert, Variant::Plain)),
                         variant_label);
INSTANTIATE_TEST_SUITE_P(Variants, LcdInvert,
                         ::testing::Combine(::testing::ValuesIn(all_engines()), ::testing::Values(Variant::Invert)),
                         variant_label);

// The SSI transport's timing: 8-bit frames at 50 kbit/s from the 12.5 MHz clock, in clock
// mode 0 (SCL idles low).
class LcdSsiBus : public ::testing::TestWithParam<EngineKind> {};

TEST_P(LcdSsiBus, ShiftsFramesAtFiftyKilobitsInModeZero)
{
    auto s = start(GetParam(), "lcdprobe_ssi");
    LcdBusDecoder bus(s->board.chip.pins, ssi_wiring());
    s->run_to(0.02);
    ASSERT_GE(bus.bytes().size(), 3u);
    const auto &scl = s->board.chip.pins.edges(ssi_wiring().scl);
    ASSERT_GE(scl.size(), 16u * 3);
    // Within a frame: a rising edge every 250 cycles, high for half of it.
    for (size_t i = 0; i < 16; i += 2) {
        EXPECT_EQ(scl[i].level, 1);
        EXPECT_EQ(scl[i + 1].cycle - scl[i].cycle, 125u);
        if (i + 2 < 16) {
            EXPECT_EQ(scl[i + 2].cycle - scl[i].cycle, 250u);
        }
    }
    // SI changes only while SCL is low: on a falling edge or before the first rising one.
    for (const sim::Edge &e : s->board.chip.pins.edges(ssi_wiring().si))
        for (size_t i = 0; i + 1 < scl.size(); i += 2)
            ASSERT_FALSE(e.cycle >= scl[i].cycle && e.cycle < scl[i + 1].cycle)
                << "SI moved at cycle " << e.cycle << " while SCL was high";
    EXPECT_EQ(s->board.chip.pins.level(ssi_wiring().scl), 0) << "idle low between frames";
    EXPECT_EQ(s->report()["model_gaps"]["count"], 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, LcdSsiBus, ::testing::ValuesIn(all_engines()), engine_label);

} // namespace
