// The needle set as one table of transitions over classes of units: the states are the
// prefixes of the needles, and each transition goes to the longest prefix that ends the text
// read so far, so one pass finds where needles end; the leftmost start is then settled among
// the few positions a longer needle could start at.
#include "search/needle_set.h"

#include "runtime/buffer.h"

#include <algorithm>
#include <bit>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace Vell::IMPL {

namespace {

constexpr uint32_t unit_values = 0x10000;
// The table's size in cells (four bytes each) is bounded: a larger set goes to the engine.
constexpr uint64_t max_cells = uint64_t(1) << 23;
constexpr uint32_t unset = UINT32_MAX;

} // namespace

std::unique_ptr<CNeedleSet> CNeedleSet::Build(const std::vector<LiteralUnits>& needles) {
    if (needles.empty())
        return nullptr;
    std::unique_ptr<CNeedleSet> set(new CNeedleSet());
    // Each unit of a needle must be one class: the values it stands for, and no other value
    // shares a class with them.
    set->class_.assign(unit_values, 0);
    std::vector<std::pair<char16_t, char16_t>> members(1);
    uint64_t units = 0;
    for (const LiteralUnits& l : needles) {
        if (l.empty() || l.size() > 255)
            return nullptr;
        units += l.size();
        set->longest_ = std::max(set->longest_, uint32_t(l.size()));
        for (const LiteralUnit& u : l) {
            const std::pair<char16_t, char16_t> values = std::minmax(u.a, u.b);
            uint16_t& first = set->class_[values.first];
            uint16_t& second = set->class_[values.second];
            if (!first && !second) {
                if (members.size() == 0xFFFF)
                    return nullptr;
                first = second = uint16_t(members.size());
                members.push_back(values);
            } else if (first != second || members[first] != values) {
                return nullptr;
            }
        }
    }
    set->shift_ = uint32_t(std::bit_width(members.size() - 1));
    const uint32_t width = 1u << set->shift_;
    if ((units + 1) * width > max_cells)
        return nullptr;

    // The prefix tree, its children written straight into the rows.
    std::vector<uint32_t>& next = set->next_;
    next.assign(width, unset);
    set->depth_.assign(1, 0);
    set->own_.assign(1, 0);
    for (const LiteralUnits& l : needles) {
        uint32_t state = 0;
        for (const LiteralUnit& u : l) {
            const size_t at = (size_t(state) << set->shift_) + set->class_[u.a];
            if (next[at] == unset) {
                next[at] = uint32_t(set->depth_.size());
                set->depth_.push_back(uint8_t(set->depth_[state] + 1));
                set->own_.push_back(0);
                next.resize(next.size() + width, unset);
            }
            state = next[at];
        }
        set->own_[state] = 1;
    }

    // Breadth first, so that a state's fallback (its longest proper suffix among the
    // prefixes) has its row complete before the state's own row is filled.
    const uint32_t states = uint32_t(set->depth_.size());
    std::vector<uint32_t> fallback(states, 0), order;
    order.reserve(states);
    set->ends_.assign(states, 0);
    order.push_back(0);
    for (uint32_t k = 0; k < order.size(); ++k) {
        const uint32_t s = order[k];
        const uint32_t* back = next.data() + (size_t(fallback[s]) << set->shift_);
        uint32_t* row = next.data() + (size_t(s) << set->shift_);
        for (uint32_t c = 0; c < width; ++c) {
            if (row[c] == unset) {
                row[c] = s == 0 ? 0 : back[c];
                continue;
            }
            const uint32_t child = row[c];
            fallback[child] = s == 0 ? 0 : back[c];
            set->ends_[child] = set->own_[child] ? set->depth_[child] : set->ends_[fallback[child]];
            order.push_back(child);
        }
    }
    // States where a needle ends are numbered last, so that the scan tells a hit by the
    // cell's value alone and its chain of loads carries no masking.
    std::vector<uint32_t> number(states);
    uint32_t numbered = 0;
    for (int hits = 0; hits < 2; ++hits)
        for (uint32_t s : order)
            if ((set->ends_[s] != 0) == (hits != 0))
                number[s] = numbered++;
    uint32_t first_hit = states;
    std::vector<uint32_t> table(next.size());
    std::vector<uint8_t> depth(states), ends(states), own(states);
    for (uint32_t s = 0; s < states; ++s) {
        const uint32_t to = number[s];
        if (set->ends_[s])
            first_hit = std::min(first_hit, to);
        depth[to] = set->depth_[s];
        ends[to] = set->ends_[s];
        own[to] = set->own_[s];
        for (uint32_t c = 0; c < width; ++c)
            table[(size_t(to) << set->shift_) + c] = number[next[(size_t(s) << set->shift_) + c]]
                                                     << set->shift_;
    }
    next = std::move(table);
    set->depth_ = std::move(depth);
    set->ends_ = std::move(ends);
    set->own_ = std::move(own);
    set->hits_ = first_hit << set->shift_;
    // Most sets fit cells of half the size, which keeps more of the table in the first cache.
    if (next.size() <= 0x10000)
        set->small_.assign(next.begin(), next.end());
    return set;
}

std::shared_ptr<const CNeedleSet> CNeedleSet::Shared(const std::vector<LiteralUnits>& needles) {
    // The sets alive, by their needles: each needle's length, then its pairs of values.
    static std::mutex lock;
    static std::map<std::u16string, std::weak_ptr<const CNeedleSet>> alive;
    std::u16string key;
    for (const LiteralUnits& l : needles) {
        key.push_back(char16_t(l.size()));
        for (const LiteralUnit& u : l) {
            key.push_back(u.a);
            key.push_back(u.b);
        }
    }
    const std::lock_guard<std::mutex> hold(lock);
    std::erase_if(alive, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<const CNeedleSet>& entry = alive[key];
    std::shared_ptr<const CNeedleSet> set = entry.lock();
    if (!set) {
        set = Build(needles);
        if (set)
            entry = set;
    }
    return set;
}

uint32_t CNeedleSet::LongestAt(const char16_t* text, uint32_t size, uint32_t p) const noexcept {
    return small_.empty() ? longest_from(next_.data(), 0, text, size, p, 0)
                          : longest_from(small_.data(), 0, text, size, p, 0);
}

template <class Cell>
uint32_t CNeedleSet::longest_from(const Cell* next, uint32_t row, const char16_t* text,
                                  uint32_t size, uint32_t p, uint32_t found) const noexcept {
    // Down the prefix tree only: a step that does not go one unit deeper left it.
    for (uint32_t depth = depth_[row >> shift_]; depth < longest_ && p < size; ++p) {
        row = next[row + class_[text[p]]];
        const uint32_t state = row >> shift_;
        if (depth_[state] != ++depth)
            break;
        if (own_[state])
            found = depth;
    }
    return found;
}

template <class Cell>
uint32_t CNeedleSet::first_end(const Cell* next, const char16_t* text, uint32_t size, uint32_t from,
                               uint32_t& row) const noexcept {
    const uint16_t* classes = class_.data();
    const size_t hits = hits_;
    size_t at = 0; // the width of an address, so that nothing widens it on the chain of loads
    for (uint32_t i = from; i < size; ++i) {
        at = next[at + classes[text[i]]];
        if (at >= hits) {
            row = uint32_t(at);
            return i;
        }
    }
    return npos;
}

uint32_t CNeedleSet::Leftmost(const char16_t* text, uint32_t size, uint32_t from,
                              uint32_t& length) const noexcept {
    return small_.empty() ? leftmost(next_.data(), text, size, from, length)
                          : leftmost(small_.data(), text, size, from, length);
}

template <class Cell>
uint32_t CNeedleSet::leftmost(const Cell* next, const char16_t* text, uint32_t size, uint32_t from,
                              uint32_t& length) const noexcept {
    uint32_t row = 0;
    const uint32_t i = first_end(next, text, size, from, row);
    if (i == npos)
        return npos;
    // The first end: a needle that starts further left must end further right, so what it
    // has read so far is a suffix of the text that is also a prefix of a needle, and the
    // state is the longest of those.
    const uint32_t state = row >> shift_;
    const uint32_t end = i + 1;
    const uint32_t start = end - ends_[state];
    const uint32_t reach = end - depth_[state];
    for (uint32_t p = std::max(reach, from); p < start; ++p)
        if ((length = longest_from(next, 0, text, size, p, 0)) != 0)
            return p;
    // Where the state is the needle found, the longest one from its start goes on from there.
    length = reach == start ? longest_from(next, row, text, size, end, end - start)
                            : longest_from(next, 0, text, size, start, 0);
    return start;
}

} // namespace Vell::IMPL
