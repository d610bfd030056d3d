// What the build leaves for its user: the size table at the end of `make`, and only real
// images where vboard looks for them by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "vboard_process.h"

namespace {

std::string output_of(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        pclose(p);
    return out;
}

TEST(SizeTable, EveryImageWithTheFiguresOfArmNoneEabiSize)
{
    const std::string bin = VBOARD_BIN_DIR;
    const std::string table = output_of("sh " + std::string(VBOARD_SOURCE_DIR) + "/tools/size-table.sh " + bin + "/*.elf");
    std::map<std::string, std::string> rows; // image -> "text data bss"
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream w(line);
        std::string name, text, data, bss, stack;
        if (w >> name >> text >> data >> bss >> stack && std::isdigit(static_cast<unsigned char>(text[0]))) {
            rows[name] = text + " " + data + " " + bss;
            EXPECT_EQ(stack, "512") << name;
        }
    }
    for (const char *image : {"skewbank", "stridedrive", "screentour"}) {
        ASSERT_TRUE(rows.count(image)) << table;
        std::istringstream size(output_of("arm-none-eabi-size -B " + bin + "/" + image + ".elf | tail -1"));
        std::string text, data, bss;
        size >> text >> data >> bss;
        EXPECT_EQ(rows[image], text + " " + data + " " + bss) << image;
    }
    for (const auto &[name, figures] : rows)
        EXPECT_EQ(name.find("probe"), std::string::npos) << "a test image among the real ones: " << name;
}

// Without a board on USB (as on a build machine), flashing says so in one line, exit code 2.
TEST(Flash, NoBoardOrNoImageIsOneLineAndExitCode2)
{
    const struct {
        const char *image, *says;
    } cases[] = {{"skewbank", "no board attached"}, {"no_such_image", "no image build/bin/no_such_image.elf"}};
    for (const auto &c : cases) {
        const std::string err = ::testing::TempDir() + "flash_err";
        const std::string cmd = "cd " + std::string(VBOARD_SOURCE_DIR) +
                                " && VBOARD_USB_SYSFS=/nonexistent sh tools/flash.sh " + c.image + " 2>" + err;
        const int raw = std::system(cmd.c_str());
        EXPECT_EQ(WEXITSTATUS(raw), 2) << c.image;
        const std::string said = slurp(err);
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

TEST(ImageNames, ATestProbeIsNotFoundByName)
{
    const Child c = run_vboard({"run", "startup_probe", "--for", "1ms"});
    EXPECT_NE(c.status, 0);
    EXPECT_NE(c.err.find("startup_probe"), std::string::npos) << c.err;
}

} // namespace
