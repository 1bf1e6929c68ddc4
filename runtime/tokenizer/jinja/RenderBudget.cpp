/*
 * Keeps a per-thread account of what a render spends and throws std::length_error once a limit is
 * passed. Opening a Scope measures the context, derives the step and item limits from it and
 * points the thread at a fresh account, which the static functions test and charge until the Scope
 * closes. With no Scope open they return without counting. Limits on a single string, list or
 * depth are fixed, while the totals add up over the render.
 */
#include "RenderBudget.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace jinja {

namespace {

thread_local RenderBudget* current = nullptr;

// Past this many units both budgets are at their ceiling, so the count stops there: values
// shared many times over cannot make the walk long.
constexpr std::uint64_t unitsToReach(std::uint64_t ceiling, std::uint64_t base, std::uint64_t perUnit)
{
    // Rounds up so the ceiling is really reached: steps need 1,750,000 / 16 = 109,375 units, and
    // items need 29,360,128 / 160 = 183,500.8, which becomes 183,501.
    return (ceiling - base + perUnit - 1) / perUnit;
}
// The larger count is taken, as stopping at the smaller one would leave the item limit short of
// its ceiling.
constexpr std::uint64_t unitsAtCeiling = std::max(
    unitsToReach(RenderLimits::maxSteps, RenderLimits::baseSteps, RenderLimits::stepsPerContextUnit),
    unitsToReach(RenderLimits::maxWorkItems, RenderLimits::baseWorkItems, RenderLimits::workItemsPerContextUnit));

// Walks with a stack of its own: a caller's value may nest deeper than the thread's stack.
// Each value is counted as it is found, so the walk stops at the ceiling however many
// times its lists and dicts are shared.
std::uint64_t contextUnits(const Object& context)
{
    std::uint64_t units = 0;
    std::vector<const Value*> pending;
    auto found = [&](const Value& value) {
        // One unit for the value itself, on top of its bytes: a context of {"a": ["hi", 3]} comes
        // to 6, from the name 1, the list 1, "hi" 3 and the number 1.
        ++units;
        if (value.isString())
            units += value.asString().size();
        else if (value.isArray() || value.isObject() || value.isNamespace())
            pending.push_back(&value);
    };
    for (const auto& [name, value] : context) {
        units += name.size();
        found(value);
    }
    // The ceiling is tested between containers, so the one being read is finished and the count
    // may overshoot; the min below trims it.
    while (!pending.empty() && units < unitsAtCeiling) {
        const Value& value = *pending.back();
        pending.pop_back();
        if (value.isArray()) {
            for (const Value& item : value.asArray())
                found(item);
        } else {
            for (const auto& [key, item] : value.asObject()) {
                units += key.size();
                found(item);
            }
        }
    }
    return std::min(units, unitsAtCeiling);
}

} // namespace

RenderBudget::Scope::Scope(const Object& context) : previous_(current)
{
    const std::uint64_t units = contextUnits(context);
    budget_.stepLimit_ = std::min(RenderLimits::baseSteps + units * RenderLimits::stepsPerContextUnit, RenderLimits::maxSteps);
    budget_.workItemLimit_ = std::min(
        RenderLimits::baseWorkItems + units * RenderLimits::workItemsPerContextUnit, RenderLimits::maxWorkItems);
    current = &budget_;
}

RenderBudget::Scope::~Scope()
{
    // Scopes on one thread must close in the reverse order of opening, or current would be left
    // pointing at a budget that is gone.
    current = previous_;
}

void RenderBudget::text(std::size_t bytes)
{
    if (!current)
        return;
    if (bytes > RenderLimits::maxTextBytes)
        throw std::length_error("text of " + std::to_string(bytes) + " bytes is longer than a template may build ("
            + std::to_string(RenderLimits::maxTextBytes) + ")");
    scan(bytes);
}

void RenderBudget::grow(std::size_t size, std::size_t added)
{
    if (!current)
        return;
    if (size + added > RenderLimits::maxTextBytes)
        throw std::length_error("text of " + std::to_string(size + added) + " bytes is longer than a template may build ("
            + std::to_string(RenderLimits::maxTextBytes) + ")");
    // Charges the added bytes alone: growing a string from 10 to 15 bytes costs 5, so building it
    // piecewise costs its final length.
    scan(added);
}

void RenderBudget::scan(std::size_t bytes)
{
    if (!current)
        return;
    current->workBytes_ += bytes;
    if (current->workBytes_ > RenderLimits::maxWorkBytes)
        throw std::length_error("the template builds or scans more text than a render may ("
            + std::to_string(RenderLimits::maxWorkBytes) + " bytes)");
}

void RenderBudget::listSize(std::size_t count)
{
    if (current && count > RenderLimits::maxItems)
        throw std::length_error("a list of " + std::to_string(count) + " items is longer than a template may build ("
            + std::to_string(RenderLimits::maxItems) + ")");
}

void RenderBudget::items(std::size_t count)
{
    if (!current)
        return;
    listSize(count);
    current->workItems_ += count;
    if (current->workItems_ > current->workItemLimit_)
        throw std::length_error("the template builds more list items than a render of this context may ("
            + std::to_string(current->workItemLimit_) + ")");
}

void RenderBudget::depth(int depth)
{
    if (current && depth > RenderLimits::maxValueDepth)
        throw std::length_error("values nested more than " + std::to_string(RenderLimits::maxValueDepth) + " deep");
}

void RenderBudget::step()
{
    // The increment comes before the test, so exactly stepLimit_ steps pass and the next one
    // throws.
    if (current && ++current->steps_ > current->stepLimit_)
        throw std::length_error("the template runs more than " + std::to_string(current->stepLimit_)
            + " loop iterations and calls");
}

} // namespace jinja
