// The machine code of the 4-bit products as the build made it, read back with objdump: every
// loop that runs their dot-product instructions keeps its vectors in registers, with no
// vector read or write of the stack. A tile whose sums outgrow the sixteen (or 32) vector
// registers, or a compiler that defers a chain's adds and holds its products instead, shows
// here as spills, which cost the prompt path a third of its speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Instruction {
    std::uint64_t address;
    std::string mnemonic;
    std::string operands;
};

struct Function {
    std::string name;
    std::vector<Instruction> code;
};

std::optional<std::string> commandOutput(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        text.append(buffer, read);
    if (pclose(pipe.release()) != 0)
        return std::nullopt;
    return text;
}

// objdump's AT&T listing of an object file, function by function.
std::vector<Function> disassemble(const std::string& object)
{
    auto listing = commandOutput("objdump -d --no-show-raw-insn -C '" + object + "' 2>&1");
    if (!listing) {
        ADD_FAILURE() << "objdump could not read " << object;
        return {};
    }
    static const std::regex header(R"(^[0-9a-f]+ <(.*)>:$)");
    // "  4778:\tvpmaddubsw %ymm1,%ymm0,%ymm0", the mnemonic perhaps after an encoding prefix.
    static const std::regex line(R"(^\s*([0-9a-f]+):\s+((?:\{\w+\} )?\S+)\s*(.*)$)");
    std::vector<Function> functions;
    std::istringstream lines(*listing);
    std::smatch match;
    for (std::string text; std::getline(lines, text);) {
        if (std::regex_match(text, match, header))
            functions.push_back({match[1], {}});
        else if (!functions.empty() && std::regex_match(text, match, line))
            functions.back().code.push_back({std::stoull(match[1], nullptr, 16), match[2], match[3]});
    }
    return functions;
}

bool isDotProduct(const std::string& mnemonic)
{
    return mnemonic.find("vpmaddubsw") != std::string::npos || mnemonic.find("vpdpbusd") != std::string::npos;
}

// A vector register beside a memory operand based on the stack pointer, or on the frame
// pointer where the function keeps one.
bool isStackVectorOperand(const Instruction& instruction, bool framePointer)
{
    static const std::regex vector(R"(%[xyz]mm)");
    bool stack = instruction.operands.find("(%rsp") != std::string::npos
        || (framePointer && instruction.operands.find("(%rbp") != std::string::npos);
    return stack && std::regex_search(instruction.operands, vector);
}

struct Loop {
    std::uint64_t begin, end;  // the backward jump's target and the jump itself
    bool operator<(const Loop& other) const { return std::pair(begin, end) < std::pair(other.begin, other.end); }
};

struct HotLoop {
    std::string function;
    Loop loop;
    int dotProducts = 0;
    std::set<std::string> dotMnemonics;
    std::vector<std::string> stackOperands;
};

// The innermost loop around each dot-product instruction of each function.
std::vector<HotLoop> hotLoops(const std::vector<Function>& functions)
{
    static const std::regex target(R"(^([0-9a-f]+) <)");
    std::vector<HotLoop> found;
    for (const auto& function : functions) {
        bool framePointer = false;
        std::vector<Loop> loops;
        for (std::size_t i = 0; i < function.code.size(); ++i) {
            const auto& instruction = function.code[i];
            framePointer |= i < 8 && instruction.mnemonic == "mov" && instruction.operands == "%rsp,%rbp";
            std::smatch match;
            if (instruction.mnemonic[0] == 'j' && std::regex_search(instruction.operands, match, target)) {
                std::uint64_t to = std::stoull(match[1], nullptr, 16);
                if (to <= instruction.address)
                    loops.push_back({to, instruction.address});
            }
        }
        std::set<Loop> hot;
        for (const auto& instruction : function.code) {
            if (!isDotProduct(instruction.mnemonic))
                continue;
            const Loop* innermost = nullptr;
            for (const auto& loop : loops) {
                if (loop.begin <= instruction.address && instruction.address <= loop.end
                    && (!innermost || loop.end - loop.begin < innermost->end - innermost->begin))
                    innermost = &loop;
            }
            if (innermost)
                hot.insert(*innermost);
        }
        for (const auto& loop : hot) {
            HotLoop entry{function.name, loop, 0, {}, {}};
            for (const auto& instruction : function.code) {
                if (instruction.address < loop.begin || instruction.address > loop.end)
                    continue;
                if (isDotProduct(instruction.mnemonic)) {
                    ++entry.dotProducts;
                    entry.dotMnemonics.insert(instruction.mnemonic);
                }
                if (isStackVectorOperand(instruction, framePointer))
                    entry.stackOperands.push_back(instruction.mnemonic + " " + instruction.operands);
            }
            found.push_back(entry);
        }
    }
    return found;
}

std::vector<std::string> kernelObjects()
{
    std::vector<std::string> objects;
    std::istringstream list(VELMIO_KERNEL_OBJECTS);
    for (std::string object; std::getline(list, object, '|');)
        objects.push_back(object);
    return objects;
}

TEST(KernelCode, EveryLoopOfTheFourBitProductsKeepsItsVectorsInRegisters)
{
    if (!VELMIO_KERNEL_CODE_OPTIMIZED)
        GTEST_SKIP() << "the kernels are built without optimization or with sanitizers, which spill by design";
    // Each object's products, by the instructions that take their sums.
    const std::map<std::string, std::string> expected = {{"KernelsAvx2.cpp", "vpmaddubsw"},
        {"KernelsAvxVnni.cpp", "{vex} vpdpbusd"}, {"KernelsAvx512.cpp", "vpdpbusd"}};
    auto objects = kernelObjects();
    ASSERT_EQ(objects.size(), expected.size());
    for (const auto& object : objects) {
        SCOPED_TRACE(object);
        auto file = expected.find(std::filesystem::path(object).stem().string());
        ASSERT_NE(file, expected.end());
        auto loops = hotLoops(disassemble(object));
        // The prompt product's tiles and the decode kernel each have one at least.
        EXPECT_GE(std::count_if(loops.begin(), loops.end(),
                      [&](const HotLoop& loop) { return loop.dotMnemonics.contains(file->second); }),
            2) << "no loops of " << file->second << " found: the listing was not read";
        for (const auto& loop : loops) {
            std::ostringstream where;
            where << loop.function << " at 0x" << std::hex << loop.loop.begin << "-0x" << loop.loop.end << std::dec << ", "
                  << loop.dotProducts << " dot products";
            for (const auto& operand : loop.stackOperands)
                where << "\n  " << operand;
            EXPECT_TRUE(loop.stackOperands.empty()) << where.str();
        }
    }
}

}
