#include "RenderBudget.h"

#include <stdexcept>
#include <string>

namespace jinja {

namespace {

thread_local RenderBudget* current = nullptr;

} // namespace

RenderBudget::Scope::Scope() : previous_(current)
{
    current = &budget_;
}

RenderBudget::Scope::~Scope()
{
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
    if (current->workItems_ > RenderLimits::maxWorkItems)
        throw std::length_error("the template builds more list items than a render may ("
            + std::to_string(RenderLimits::maxWorkItems) + ")");
}

void RenderBudget::depth(int depth)
{
    if (current && depth > RenderLimits::maxValueDepth)
        throw std::length_error("values nested more than " + std::to_string(RenderLimits::maxValueDepth) + " deep");
}

void RenderBudget::step()
{
    if (current && ++current->steps_ > RenderLimits::maxSteps)
        throw std::length_error("the template runs more than " + std::to_string(RenderLimits::maxSteps)
            + " loop iterations and calls");
}

} // namespace jinja
