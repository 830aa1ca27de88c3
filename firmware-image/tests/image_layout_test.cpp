// The built firmware image: its size, the fixed entry points and vectors, the
// USB interrupt jump table, the descriptor bytes, and the internal RAM map,
// each checked against the linker's map of the same build.
#include "intel_hex.h"
#include "linker_map.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using firmware_image_tool::LinkerSymbols;

constexpr std::uint8_t LJMP = 0x02;
constexpr std::uint8_t RETI = 0x32;

class FirmwareImage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::ifstream in(FIRMWARE_IMAGE_BIN_PATH, std::ios::binary);
        image_ = std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
        symbols_ = firmware_image_tool::read_linker_map(FIRMWARE_MAP_PATH).value_or(LinkerSymbols{});
    }

    static std::uint32_t symbol(const std::string& name)
    {
        auto it = symbols_.values.find(name);
        EXPECT_NE(it, symbols_.values.end()) << name << " is not in the linker map";
        return it == symbols_.values.end() ? 0xFFFFFFFF : it->second;
    }

    // A variable of internal RAM: a C name, not code, placed in 0x08-0x7F
    // (register definitions lie at 0x80 and up, area symbols carry no '_').
    static bool is_variable(const std::string& name, std::uint32_t value)
    {
        return name.size() > 1 && name[0] == '_' && !symbols_.code.count(name) && value >= 0x08 && value < 0x80;
    }

    // The target of the long jump at `addr`, or -1 when there is none.
    static long ljmp_target(std::size_t addr)
    {
        if (addr + 3 > image_.size() || image_[addr] != LJMP) return -1;
        return image_[addr + 1] * 256L + image_[addr + 2];
    }

    static std::vector<std::uint8_t> image_;
    static LinkerSymbols symbols_;
};

std::vector<std::uint8_t> FirmwareImage::image_;
LinkerSymbols FirmwareImage::symbols_;

TEST_F(FirmwareImage, FitsBelow4096BytesInWholeLinesOf16)
{
    ASSERT_FALSE(image_.empty());
    EXPECT_LT(image_.size(), 0x1000u);
    EXPECT_EQ(image_.size() % 16, 0u);
    // Everything the linker placed in code memory lies inside the image.
    EXPECT_LE(symbol("s_CONST") + symbol("l_CONST"), image_.size());
    EXPECT_LE(symbol("_descriptor_block") + 169, image_.size());
    // Relocatable code and constants end below the vector table.
    EXPECT_LE(symbol("s_CSEG") + symbol("l_CSEG"), symbol("s_CONST"));
    EXPECT_LE(symbol("s_CONST") + symbol("l_CONST"), 0x0A00u);
}

// The image as a memory: every byte of the raw image defined, nothing after it.
firmware_image_tool::Memory read_hex_file(const char* path)
{
    firmware_image_tool::Memory memory;
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    EXPECT_EQ(firmware_image_tool::read_intel_hex(in, memory), "") << path;
    return memory;
}

TEST_F(FirmwareImage, HexFileHoldsTheRawImageAndTheLinkOutputByteForByte)
{
    const auto hex = read_hex_file(FIRMWARE_IMAGE_HEX_PATH);
    const auto linked = read_hex_file(FIRMWARE_IHX_PATH);
    for (std::size_t a = 0; a < hex.bytes.size(); ++a) {
        SCOPED_TRACE("address " + std::to_string(a));
        ASSERT_EQ(hex.written[a], a < image_.size());
        if (a < image_.size()) {
            ASSERT_EQ(hex.bytes[a], image_[a]);
        }
        if (linked.written[a]) {
            ASSERT_LT(a, image_.size());
            ASSERT_EQ(linked.bytes[a], image_[a]);
        }
    }
}

TEST_F(FirmwareImage, NothingNeedsInitialisationBeforeStartUpAndNothingLivesInExternalData)
{
    // SDCC's start-up would run these; the firmware's own start-up does not.
    for (const char* area : {"l_GSINIT", "l_GSINIT0", "l_GSINIT1", "l_GSINIT2", "l_GSINIT3", "l_GSINIT4",
                             "l_GSINIT5", "l_GSFINAL", "l_XINIT", "l_XISEG", "l_XSEG", "l_PSEG", "l_ISEG",
                             "l_REG_BANK_1", "l_REG_BANK_2", "l_REG_BANK_3"}) {
        EXPECT_EQ(symbol(area), 0u) << area;
    }
}

TEST_F(FirmwareImage, ResetAndResumeVectorsJumpToTheirRoutines)
{
    EXPECT_EQ(ljmp_target(0x0000), symbol("_startup"));
    EXPECT_EQ(ljmp_target(0x0033), symbol("_isr_resume"));
}

TEST_F(FirmwareImage, UsbVectorHoldsAJumpToTheTableAt0x0a00)
{
    ASSERT_GE(image_.size(), 0x46u);
    EXPECT_EQ(image_[0x43], 0x02);
    EXPECT_EQ(image_[0x44], 0x0A);
    EXPECT_EQ(image_[0x45], 0x00);
    EXPECT_EQ(symbol("_usb_vector_table"), 0x0A00u);
}

TEST_F(FirmwareImage, UsbVectorTableLeadsEachSourceToItsRoutine)
{
    const std::array<const char*, 5> routines = {
        "_isr_setup_data", "_isr_start_of_frame", "_isr_setup_token", "_isr_suspend", "_isr_bus_reset"};
    for (std::size_t entry = 0; entry < 22; ++entry) {
        const std::size_t addr = 0x0A00 + 4 * entry;
        SCOPED_TRACE("entry at offset " + std::to_string(4 * entry));
        ASSERT_LT(addr + 3, image_.size());
        EXPECT_EQ(image_[addr + 3], 0x00);
        const long target = ljmp_target(addr);
        if (entry < routines.size()) {
            EXPECT_EQ(target, symbol(routines[entry]));
        } else {
            // Reserved and endpoint slots: sources never enabled, a bare return.
            ASSERT_GE(target, 0);
            ASSERT_LT(static_cast<std::size_t>(target), image_.size());
            EXPECT_EQ(image_[target], RETI);
        }
    }
}

TEST_F(FirmwareImage, StartUpClearsInternalRamAndSetsTheStackAboveEveryVariable)
{
    const std::uint32_t startup = symbol("_startup");
    const std::uint32_t stack = symbol("__start__stack");
    // clr a; mov r0,#0x7F; mov @r0,a; djnz r0,-3; mov sp,#stack-1; ljmp firmware_main
    const std::vector<std::uint8_t> expected = {
        0xE4, 0x78, 0x7F, 0xF6, 0xD8, 0xFD, 0x75, 0x81, static_cast<std::uint8_t>(stack - 1)};
    ASSERT_LE(startup + expected.size() + 3, image_.size());
    EXPECT_EQ(std::vector<std::uint8_t>(image_.begin() + startup, image_.begin() + startup + expected.size()),
              expected);
    EXPECT_EQ(ljmp_target(startup + expected.size()), symbol("_firmware_main"));

    // Variables, bits and overlaid locals all lie below the stack.
    EXPECT_LE(symbol("s_OSEG") + symbol("l_OSEG"), stack);
    EXPECT_LE(symbol("s_BSEG_BYTES") + symbol("l_BSEG_BYTES"), stack);
    for (const auto& [name, value] : symbols_.values) {
        if (is_variable(name, value) && name != "__start__stack") {
            EXPECT_LT(value, stack) << name;
        }
    }
    // Room for the deepest call chain and an interrupt.
    EXPECT_GE(0x100 - stack, 64u);
}

TEST_F(FirmwareImage, FeatureReportSharesNoMemoryWithOverlaidLocals)
{
    const std::uint32_t report = symbol("_feature_report");
    const std::uint32_t overlay_start = symbol("s_OSEG");
    const std::uint32_t overlay_end = overlay_start + symbol("l_OSEG");
    EXPECT_TRUE(report + 5 <= overlay_start || report >= overlay_end);
    for (const auto& [name, value] : symbols_.values) {
        if (is_variable(name, value) && value > report && value < report + 5) {
            ADD_FAILURE() << name << " lies inside feature_report";
        }
    }
}

TEST_F(FirmwareImage, DescriptorBlockHoldsEveryDescriptorByte)
{
    const std::vector<std::uint8_t> expected = {
        // device
        0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0xB4, 0x04, 0x02, 0x55, 0x01, 0x00, 0x01, 0x02, 0x00, 0x01,
        // configuration, interface, HID, EP2 OUT, EP1 IN
        0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0x80, 0xFA,
        0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,
        0x09, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x24, 0x00,
        0x07, 0x05, 0x02, 0x03, 0x40, 0x00, 0x01,
        0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01,
        // report
        0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x01, 0x15, 0x00, 0x25, 0xFF, 0x75, 0x08, 0x95, 0x40,
        0x81, 0x02, 0x09, 0x02, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02, 0x09, 0x03, 0x75, 0x08, 0x95, 0x05,
        0xB1, 0x02, 0xC0,
        // strings 0, 1 "Cypress", 2 "Cypress USB-Serial Bridge", terminator
        0x04, 0x03, 0x09, 0x04,
        0x10, 0x03, 'C', 0, 'y', 0, 'p', 0, 'r', 0, 'e', 0, 's', 0, 's', 0,
        0x34, 0x03, 'C', 0, 'y', 0, 'p', 0, 'r', 0, 'e', 0, 's', 0, 's', 0, ' ', 0, 'U', 0, 'S', 0, 'B', 0,
        '-', 0, 'S', 0, 'e', 0, 'r', 0, 'i', 0, 'a', 0, 'l', 0, ' ', 0, 'B', 0, 'r', 0, 'i', 0, 'd', 0,
        'g', 0, 'e', 0,
        0x00, 0x00};
    ASSERT_EQ(expected.size(), 169u);
    const std::uint32_t block = symbol("_descriptor_block");
    ASSERT_LE(block + expected.size(), image_.size());
    EXPECT_EQ(std::vector<std::uint8_t>(image_.begin() + block, image_.begin() + block + expected.size()), expected);
    // The chip sends the device, configuration and HID descriptors itself: even addresses, below 0x2000.
    EXPECT_EQ(block % 2, 0u);
    EXPECT_LT(block + expected.size(), 0x2000u);
}

} // namespace
