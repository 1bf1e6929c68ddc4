#pragma once

#include "Value.h"

#include <cstddef>
#include <cstdint>

// Bounds on what one render may build, so that a hostile template ends in an error within
// bounded time and memory. Loop steps and items built grow with the size of the context, as
// a template that walks every character of every message needs; a base serves a short
// context and a ceiling keeps the time bound. Real chat templates stay far below every figure.
//
// The budget of a render lives on the rendering thread while a `RenderBudget::Scope` is
// open; values built outside a render (a caller's messages) are not charged. Charges that
// go over throw std::length_error, which the renderer reports with the template position.
namespace jinja {

struct RenderLimits {
    static constexpr std::size_t maxTextBytes = std::size_t{32} << 20; // one string, and the output
    static constexpr std::size_t maxItems = std::size_t{1} << 20; // one list or dict
    static constexpr int maxValueDepth = 128; // lists and dicts inside each other
    static constexpr int maxNesting = 200; // brackets, operators and blocks inside each other in the source
    static constexpr int maxRenderDepth = 500; // expressions, blocks and macro calls inside each other while rendering
    static constexpr std::uint64_t maxWorkBytes = std::uint64_t{1} << 28; // text built or scanned
    // Loop iterations and macro calls: the base, so many per unit of context size, and the ceiling.
    static constexpr std::uint64_t baseSteps = 250'000;
    static constexpr std::uint64_t stepsPerContextUnit = 16;
    static constexpr std::uint64_t maxSteps = 2'000'000;
    // Items of lists and dicts built, loop records included (nine items each): the same three.
    static constexpr std::uint64_t baseWorkItems = std::uint64_t{1} << 22;
    static constexpr std::uint64_t workItemsPerContextUnit = 160;
    static constexpr std::uint64_t maxWorkItems = std::uint64_t{1} << 25;
};

class RenderBudget {
public:
    // Opens a fresh budget for the render on this thread; the previous one is restored on close.
    class Scope;

    // A string of `bytes` is about to be built.
    static void text(std::size_t bytes);
    // A string of `size` bytes is about to grow by `added`.
    static void grow(std::size_t size, std::size_t added);
    // `bytes` of text are about to be scanned.
    static void scan(std::size_t bytes);
    // A list or dict of `count` items is about to be built.
    static void items(std::size_t count);
    // A list being built is about to hold `count` items (charged once it is done).
    static void listSize(std::size_t count);
    // A value nested `depth` deep is about to be built.
    static void depth(int depth);
    // One loop iteration or macro call.
    static void step();

private:
    std::uint64_t workBytes_ = 0;
    std::uint64_t workItems_ = 0;
    std::uint64_t steps_ = 0;
    std::uint64_t workItemLimit_ = RenderLimits::baseWorkItems;
    std::uint64_t stepLimit_ = RenderLimits::baseSteps;
};

class RenderBudget::Scope {
public:
    // The step and item budgets grow with the size of `context`, the render's variables: a
    // unit for each byte of text and each value in it.
    explicit Scope(const Object& context);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    RenderBudget* previous_;
    RenderBudget budget_;
};

} // namespace jinja
