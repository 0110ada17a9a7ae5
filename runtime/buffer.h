// basic_buffer: the copy-on-write array of text units that holds every text in qln.
//
// Three flavours: narrow text (`nbuffer`, char), wide UTF-16 text (`wbuffer`, char16_t) and
// bytes (`bbuffer`, uint8_t). A text buffer that owns its block keeps a 0 unit after its last
// unit; a view does not (a borrowing buffer, or `as_text`/`as_wide` of bytes), and bytes never
// do. So `c_str()` is zero-terminated only for owned text: hand a text that may be a view to
// the system through `terminated()`.
// Copies share one storage block and count its owners atomically; every operation that changes
// content first makes the block private (`grow`, `reserve`, `reserve_fresh`). A buffer may also
// borrow memory it does not own (`wrap`, `substr`, `attach`, the views): copying a borrowing
// buffer borrows the same memory, and changing one first takes a private copy of it.
//
// Positions and counts are unsigned 32-bit unit numbers; `npos` means "to the end" as a count
// and "not found" as a result. Counts are clamped to what is left after the position.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace Vell {

constexpr uint32_t npos = 0xFFFFFFFFu;

// Out of memory in a buffer: the standard exception class with the buffer's own text.
class buffer_bad_alloc : public std::bad_alloc {
public:
    explicit buffer_bad_alloc(const char* text) noexcept : text_(text) {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_;
};

namespace IMPL {

template <class T> struct unit_traits;
template <> struct unit_traits<char> {
    static constexpr uint32_t mask = 0x1F;
    static constexpr uint32_t limit = 0xFFFFFFFEu;
    static constexpr bool terminated = true;
};
template <> struct unit_traits<char16_t> {
    static constexpr uint32_t mask = 0x0F;
    static constexpr uint32_t limit = 0x7FFFFFFEu;
    static constexpr bool terminated = true;
};
// Bytes keep no terminator: every 32-bit size, so that a file of 4 GiB - 1 is one input.
template <> struct unit_traits<uint8_t> {
    static constexpr uint32_t mask = 0x1F;
    static constexpr uint32_t limit = 0xFFFFFFFFu;
    static constexpr bool terminated = false;
};

void* buffer_alloc(size_t bytes);                // throws buffer_bad_alloc
void* buffer_realloc(void* block, size_t bytes); // throws buffer_bad_alloc, block kept
void buffer_free(void* block) noexcept;
extern const char16_t empty_wide[1];

} // namespace IMPL

template <class T> class basic_buffer {
    using traits = IMPL::unit_traits<T>;
    using count_t = std::atomic<uint32_t>;

public:
    using unit_type = T;
    static constexpr uint32_t borrowed_capacity = traits::limit;

    basic_buffer() noexcept = default;
    basic_buffer(const basic_buffer& other) noexcept { share(other); }
    basic_buffer(basic_buffer&& other) noexcept
        : size_(other.size_), capacity_(other.capacity_), data_(other.data_), refs_(other.refs_) {
        other.size_ = other.capacity_ = 0;
        other.data_ = nullptr;
        other.refs_ = nullptr;
    }
    // Copies a zero-terminated string (text flavours) into a private block.
    basic_buffer(const T* s) { assign(s, length_of(s)); }
    // Copies `n` units at `p` into a private block.
    basic_buffer(const T* p, uint32_t n) { assign(p, n); }
    basic_buffer(const basic_buffer& other, uint32_t pos, uint32_t count) {
        assign(other, pos, count);
    }
    // `count` copies of `unit`.
    basic_buffer(uint32_t count, T unit) {
        reserve_fresh(units_for(uint64_t(count) + term()));
        std::fill_n(data_, count, unit);
        set_size(count);
    }
    ~basic_buffer() { release(); }

    basic_buffer& operator=(const basic_buffer& other) {
        share(other);
        return *this;
    }
    basic_buffer& operator=(basic_buffer&& other) {
        if (this == &other)
            return *this;
        if (!other.refs_) {
            // A borrowing view may point into our own block: sharing rules keep it valid.
            share(other);
            other.release();
            return *this;
        }
        release();
        size_ = other.size_;
        capacity_ = other.capacity_;
        data_ = other.data_;
        refs_ = other.refs_;
        other.size_ = other.capacity_ = 0;
        other.data_ = nullptr;
        other.refs_ = nullptr;
        return *this;
    }

    // --- state ---
    uint32_t size() const noexcept { return size_; }
    uint32_t length() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    uint32_t capacity() const noexcept { return capacity_; }
    // The first unit, or null without storage. Writing through it needs a private block.
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    // Never null: a buffer without storage yields a static empty string. Zero-terminated when
    // the buffer owns its text block; on a view only size() units may be read.
    // Example: wrap("hello world").substr(0, 5).c_str() points at "hello world".
    const T* c_str() const noexcept {
        if (data_)
            return data_;
        return reinterpret_cast<const T*>(IMPL::empty_wide);
    }
    // The same text with a 0 unit after its last unit in memory, for the system's calls: shares
    // this buffer's block when it already has one there, else a private copy of the units.
    // Example: wrap("hello world").substr(0, 5).terminated().c_str() is "hello".
    basic_buffer terminated() const {
        static_assert(traits::terminated, "bytes have no terminated form");
        if (!data_ || (refs_ && size_ < capacity_ && data_[size_] == T(0)))
            return *this;
        return basic_buffer(data_, size_);
    }
    bool is_borrowing() const noexcept { return data_ && !refs_; }
    bool is_shared() const noexcept { return refs_ && refs_->load(std::memory_order_acquire) != 1; }
    // Owner count of the block; 0 when nothing is owned.
    uint32_t owners() const noexcept { return refs_ ? refs_->load() : 0; }
    const T& operator[](uint32_t i) const noexcept { return data_[i]; }
    // Write access to one unit; makes the block private first.
    T& at_mut(uint32_t i) {
        grow(size_ + term());
        return data_[i];
    }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }

    // --- storage management ---

    // Lets go of the block (the last owner frees it); leaves an empty buffer.
    void release() noexcept {
        if (refs_ && refs_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete refs_;
            IMPL::buffer_free(data_);
        }
        data_ = nullptr;
        refs_ = nullptr;
        size_ = capacity_ = 0;
    }

    // Shares the other's block (or borrows what it borrows); nothing is copied. An owner stays
    // the owner of its block: a view into its own block cuts the block down to the view's units
    // (this may allocate when the block is shared) instead of letting it go, so neither dangling
    // memory nor a borrowed capacity can result.
    void share(const basic_buffer& other) {
        if (refs_ && !other.refs_ && other.data_ >= data_ && other.data_ < data_ + size_ &&
            other.size_ <= uint32_t(data_ + size_ - other.data_)) {
            uint32_t offset = uint32_t(other.data_ - data_);
            uint32_t count = other.size_;
            erase(offset + count, npos);
            erase(0, offset);
            return;
        }
        if (data_ != other.data_) {
            count_t* r = other.refs_;
            T* d = other.data_;
            if (r)
                r->fetch_add(1, std::memory_order_relaxed);
            release();
            data_ = d;
            refs_ = r;
            capacity_ = other.capacity_;
        } else if (!refs_ && other.refs_) {
            refs_ = other.refs_;
            refs_->fetch_add(1, std::memory_order_relaxed);
            capacity_ = other.capacity_;
        } else if (!refs_ || refs_ == other.refs_) {
            capacity_ = other.capacity_;
        }
        size_ = other.size_;
    }

    // Borrows `n` units at `p`; nothing is copied and nothing will be freed.
    void attach(const T* p, uint32_t n) noexcept {
        T* q = const_cast<T*>(p);
        if (!q) {
            release();
            return;
        }
        if (q != data_) {
            release();
            data_ = q;
            refs_ = nullptr;
        } else if (refs_ && refs_->load() == 1) {
            delete refs_;
            refs_ = nullptr;
        }
        size_ = n;
        capacity_ = traits::limit;
    }

    // A borrowing buffer takes a private copy of its units (plus terminator).
    void make_own() {
        if (!data_ || refs_)
            return;
        T* block = alloc(size_ + 1);
        std::memcpy(block, data_, size_ * sizeof(T));
        block[size_] = T(0);
        adopt(block, size_ + 1);
    }

    // Room for `n` units, content kept; amortised by the mask and the 1.5 rule.
    void grow(uint32_t n) {
        units_for(n);
        if (refs_ && refs_->load(std::memory_order_acquire) != 1) {
            copy_to_fresh(std::max(n, size_) | traits::mask);
            return;
        }
        if (is_borrowing()) {
            copy_to_fresh(std::max(n, size_) | traits::mask);
            return;
        }
        if (capacity_ >= n)
            return;
        uint32_t c = n | traits::mask;
        if (c / 3 < capacity_ / 2 && capacity_ <= traits::limit - capacity_ / 2)
            c = capacity_ + capacity_ / 2;
        resize_block(c);
    }

    // Room for exactly `n` units, content kept.
    void reserve(uint32_t n) {
        units_for(n);
        if ((refs_ && refs_->load(std::memory_order_acquire) != 1) || is_borrowing()) {
            copy_to_fresh(std::max(n, size_));
            return;
        }
        if (capacity_ < n)
            resize_block(n);
    }

    // Room for exactly `n` units; the content may be discarded (the caller overwrites it).
    void reserve_fresh(uint32_t n) {
        units_for(n);
        if ((refs_ && refs_->load(std::memory_order_acquire) != 1) || is_borrowing()) {
            T* block = alloc(n);
            release_keep_size(block, n);
            return;
        }
        if (capacity_ >= n)
            return;
        T* block = alloc(n);
        release_keep_size(block, n);
    }

    // Sets the number of units in use (after writing them through data()); keeps terminator.
    void set_size(uint32_t n) noexcept {
        size_ = n;
        if constexpr (traits::terminated) {
            if (data_ && refs_)
                data_[n] = T(0);
        }
    }

    // --- assignment and appending (copy units unless said otherwise) ---

    // Whole range: shares. Same buffer: erases around the range. Otherwise copies.
    basic_buffer& assign(const basic_buffer& other, uint32_t pos, uint32_t count) {
        count = clamp(other.size_, pos, count);
        if constexpr (!traits::terminated) {
            if (pos == 0) {
                share(other);
                size_ = count;
                return *this;
            }
        } else if (pos == 0 && count >= other.size_) {
            share(other);
            return *this;
        }
        if (&other == this || (data_ && other.data_ == data_ && pos + count <= size_)) {
            erase(pos + count, npos);
            erase(0, pos);
            return *this;
        }
        if (data_ && other.data_ == data_) {
            // The same block seen at another size (a shared byte prefix): copy out first.
            basic_buffer copy(other.data_ + pos, count);
            return *this = std::move(copy);
        }
        return assign(other.data_ + pos, count);
    }
    basic_buffer& assign(const basic_buffer& other) { return assign(other, 0, npos); }
    basic_buffer& assign(const T* p, uint32_t count) {
        if (owns_pointer(p))
            return assign(*this, uint32_t(p - data_), count);
        reserve_fresh(units_for(uint64_t(count) + term()));
        if (count)
            std::memcpy(data_, p, count * sizeof(T));
        set_size(count);
        return *this;
    }

    basic_buffer& append(const basic_buffer& other, uint32_t pos, uint32_t count) {
        count = clamp(other.size_, pos, count);
        if (count == 0)
            return *this;
        const T* src = other.data_ + pos;
        if (within_units(src, count)) {
            // Our own units: growing may move them, so address them by offset.
            uint32_t offset = uint32_t(src - data_);
            grow(units_for(uint64_t(size_) + count + term()));
            src = data_ + offset;
        } else {
            // Another holder keeps its block alive while we grow.
            grow(units_for(uint64_t(size_) + count + term()));
        }
        std::memmove(data_ + size_, src, count * sizeof(T));
        set_size(size_ + count);
        return *this;
    }
    basic_buffer& append(const basic_buffer& other) { return append(other, 0, npos); }
    basic_buffer& append(const T* p, uint32_t count) {
        if (count == 0)
            return *this;
        if (within_units(p, count)) {
            uint32_t offset = uint32_t(p - data_);
            grow(units_for(uint64_t(size_) + count + term()));
            std::memmove(data_ + size_, data_ + offset, count * sizeof(T));
        } else {
            grow(units_for(uint64_t(size_) + count + term()));
            std::memcpy(data_ + size_, p, count * sizeof(T));
        }
        set_size(size_ + count);
        return *this;
    }
    basic_buffer& append(const T* s) { return append(s, length_of(s)); }
    basic_buffer& operator+=(const basic_buffer& other) { return append(other); }
    basic_buffer& operator+=(const T* s) { return append(s); }
    basic_buffer& operator+=(T unit) {
        push_back(unit);
        return *this;
    }

    void push_back(T unit) {
        grow(units_for(uint64_t(size_) + 1 + term()));
        data_[size_] = unit;
        set_size(size_ + 1);
    }

    basic_buffer& insert(uint32_t pos, const basic_buffer& other, uint32_t pos2, uint32_t count) {
        return replace(pos, 0, other, pos2, count);
    }
    basic_buffer& insert(uint32_t pos, const basic_buffer& other) {
        return replace(pos, 0, other, 0, npos);
    }

    basic_buffer& erase(uint32_t pos, uint32_t count) {
        count = clamp(size_, pos, count);
        if (count == 0)
            return *this;
        if constexpr (!traits::terminated) {
            if (pos + count == size_) {
                size_ = pos;
                return *this;
            }
        }
        grow(size_ - count + term());
        std::memmove(data_ + pos, data_ + pos + count, (size_ - pos - count) * sizeof(T));
        set_size(size_ - count);
        return *this;
    }

    // Replaces `count` units at `pos` by `count2` units of `other` from `pos2`.
    basic_buffer& replace(uint32_t pos, uint32_t count, const basic_buffer& other, uint32_t pos2,
                          uint32_t count2) {
        count = clamp(size_, pos, count);
        count2 = clamp(other.size_, pos2, count2);
        bool self = data_ && other.data_ == data_;
        if (!self)
            return replace_units(pos, count, other.data_ + pos2, count2);
        // The source lies in our own block: work from a private copy of it.
        basic_buffer source(data_ + pos2, count2);
        return replace_units(pos, count, source.data_, count2);
    }
    basic_buffer& replace(uint32_t pos, uint32_t count, const basic_buffer& other) {
        return replace(pos, count, other, 0, npos);
    }

    // Empties the content; keeps the block (made private) when there is one.
    void clear() {
        size_ = 0;
        if (data_) {
            reserve(1);
            set_size(0);
        }
    }

    // Replaces occurrences of `needle` by `replacement` from `pos`; returns how many. The search
    // resumes after each inserted replacement, so matches never overlap or chain.
    uint32_t replace_all(const basic_buffer& needle, const basic_buffer& replacement,
                         uint32_t pos = 0, bool all = true) {
        if (pos >= size_ || needle.empty())
            return 0;
        uint32_t c = find(needle, pos);
        if (c == npos)
            return 0;
        basic_buffer r(replacement);
        if (r.data_ && r.data_ == data_)
            r = basic_buffer(replacement.data_, replacement.size_);
        uint32_t n = 0;
        while (true) {
            replace_units(c, needle.size_, r.data_, r.size_);
            ++n;
            c += r.size_;
            if (!all || c >= size_)
                break;
            c = find(needle, c);
            if (c == npos)
                break;
        }
        return n;
    }
    // As replace_all, each occurrence being one unit that belongs to `set`.
    uint32_t replace_any(const basic_buffer& set, const basic_buffer& replacement, uint32_t pos = 0,
                         bool all = true) {
        if (pos >= size_ || set.empty())
            return 0;
        uint32_t c = find_first_of(set.data_, pos, set.size_);
        if (c == npos)
            return 0;
        basic_buffer r(replacement.data_, replacement.size_);
        uint32_t n = 0;
        while (true) {
            replace_units(c, 1, r.data_, r.size_);
            ++n;
            c += r.size_;
            if (!all || c >= size_)
                break;
            c = find_first_of(set.data_, c, set.size_);
            if (c == npos)
                break;
        }
        return n;
    }

    // A borrowing view of the range; no units are copied.
    basic_buffer substr(uint32_t pos, uint32_t count = npos) const {
        count = clamp(size_, pos, count);
        basic_buffer view;
        view.attach(data_ ? data_ + pos : nullptr, count);
        return view;
    }

    // --- searching and comparing (standard string semantics) ---

    uint32_t find(const T* p, uint32_t pos, uint32_t count) const noexcept {
        if (count == 0)
            return pos <= size_ ? pos : npos;
        if (pos >= size_ || count > size_ - pos)
            return npos;
        const T* last = data_ + size_ - count;
        const T first = p[0];
        for (const T* s = data_ + pos; s <= last; ++s) {
            s = find_unit(s, uint32_t(last - s) + 1, first);
            if (!s)
                return npos;
            if (std::memcmp(s + 1, p + 1, (count - 1) * sizeof(T)) == 0)
                return uint32_t(s - data_);
        }
        return npos;
    }
    uint32_t find(const basic_buffer& needle, uint32_t pos = 0) const noexcept {
        return find(needle.c_str(), pos, needle.size_);
    }
    uint32_t find(T unit, uint32_t pos = 0) const noexcept { return find(&unit, pos, 1); }
    uint32_t rfind(const T* p, uint32_t pos, uint32_t count) const noexcept {
        if (count == 0)
            return std::min(pos, size_);
        if (count > size_)
            return npos;
        uint32_t start = std::min(pos, size_ - count);
        for (uint32_t i = start + 1; i-- > 0;)
            if (std::memcmp(data_ + i, p, count * sizeof(T)) == 0)
                return i;
        return npos;
    }
    uint32_t find_first_of(const T* p, uint32_t pos, uint32_t count) const noexcept {
        for (uint32_t i = pos; i < size_; ++i)
            if (std::find(p, p + count, data_[i]) != p + count)
                return i;
        return npos;
    }
    uint32_t find_last_of(const T* p, uint32_t pos, uint32_t count) const noexcept {
        if (size_ == 0)
            return npos;
        for (uint32_t i = std::min(pos, size_ - 1) + 1; i-- > 0;)
            if (std::find(p, p + count, data_[i]) != p + count)
                return i;
        return npos;
    }
    bool contains_char(T c, uint32_t pos = 0) const noexcept { return find(&c, pos, 1) != npos; }

    // Three-way comparison of `count` units from `pos` with `count2` units at `p`.
    int compare(uint32_t pos, uint32_t count, const T* p, uint32_t count2) const noexcept {
        count = clamp(size_, pos, count);
        uint32_t n = std::min(count, count2);
        for (uint32_t i = 0; i < n; ++i) {
            if (data_[pos + i] != p[i])
                return data_[pos + i] < p[i] ? -1 : 1;
        }
        return count < count2 ? -1 : (count > count2 ? 1 : 0);
    }
    int compare(const basic_buffer& other) const noexcept {
        return compare(0, size_, other.c_str(), other.size_);
    }
    bool operator==(const basic_buffer& other) const noexcept {
        return size_ == other.size_ && (data_ == other.data_ || compare(other) == 0);
    }
    bool operator!=(const basic_buffer& other) const noexcept { return !(*this == other); }
    // False when both hold the same data; else whether the contents differ.
    bool differs(const basic_buffer& other) const noexcept {
        if (data_ == other.data_ && size_ == other.size_)
            return false;
        return compare(other) != 0;
    }
    bool starts_with(const basic_buffer& other) const noexcept {
        if (size_ < other.size_)
            return false;
        return data_ == other.data_ || compare(0, other.size_, other.c_str(), other.size_) == 0;
    }
    bool ends_with(const basic_buffer& other) const noexcept {
        if (size_ < other.size_)
            return false;
        uint32_t pos = size_ - other.size_;
        return (data_ && data_ + pos == other.data_) ||
               compare(pos, other.size_, other.c_str(), other.size_) == 0;
    }

    // Exchanges the two bytes of every unit (UTF-16 byte-order change); wide only.
    void swap_bytes() {
        static_assert(std::is_same_v<T, char16_t>, "swap_bytes is for wide text");
        if (size_ == 0)
            return;
        reserve(size_ + 1);
        data_[size_] = 0;
        for (uint32_t i = 0; i < size_; ++i)
            data_[i] = char16_t((data_[i] << 8) | (data_[i] >> 8));
    }

    // Internal: lets the flavour views build a buffer sharing another flavour's block.
    template <class U> friend class basic_buffer;
    template <class U, class V>
    friend basic_buffer<U> view_as(const basic_buffer<V>& from, uint32_t size, uint32_t capacity);

private:
    static constexpr uint32_t term() noexcept { return traits::terminated ? 1 : 0; }
    // `n` as a capacity; out of memory past what one buffer holds, where 32-bit sums would wrap.
    static uint32_t units_for(uint64_t n) {
        if (n > traits::limit)
            throw buffer_bad_alloc("basic_buffer::__grow - text too large for a buffer");
        return uint32_t(n);
    }
    static uint32_t clamp(uint32_t size, uint32_t pos, uint32_t count) noexcept {
        if (pos >= size)
            return 0;
        return std::min(count, size - pos);
    }
    static uint32_t length_of(const T* s) noexcept {
        uint32_t n = 0;
        if (s)
            while (s[n])
                ++n;
        return n;
    }
    bool owns_pointer(const T* p) const noexcept {
        return data_ && p >= data_ && p < data_ + size_;
    }
    bool within_units(const T* p, uint32_t count) const noexcept {
        return owns_pointer(p) && count <= uint32_t(data_ + size_ - p);
    }
    static const T* find_unit(const T* s, uint32_t n, T unit) noexcept {
        if constexpr (sizeof(T) == 1) {
            return static_cast<const T*>(std::memchr(s, static_cast<unsigned char>(unit), n));
        } else {
            for (const T* e = s + n; s != e; ++s)
                if (*s == unit)
                    return s;
            return nullptr;
        }
    }
    static T* alloc(uint32_t n) {
        return static_cast<T*>(IMPL::buffer_alloc(size_t(n) * sizeof(T)));
    }
    // Takes `block` of `capacity` units as the new private storage, content already in place.
    void adopt(T* block, uint32_t capacity) {
        count_t* r = new (std::nothrow) count_t(1);
        if (!r) {
            IMPL::buffer_free(block);
            throw buffer_bad_alloc("basic_buffer::__alloc - failed allocating memory");
        }
        uint32_t size = size_;
        release();
        data_ = block;
        refs_ = r;
        size_ = size;
        capacity_ = capacity;
    }
    void copy_to_fresh(uint32_t c) {
        T* block = alloc(c);
        if (size_)
            std::memcpy(block, data_, size_ * sizeof(T));
        if (traits::terminated && c > size_)
            block[size_] = T(0);
        adopt(block, c);
    }
    void release_keep_size(T* block, uint32_t c) { adopt(block, c); }
    void resize_block(uint32_t c) {
        if (!refs_) {
            // No storage yet: a new block, nothing to keep.
            T* block = static_cast<T*>(IMPL::buffer_realloc(nullptr, size_t(c) * sizeof(T)));
            count_t* r = new (std::nothrow) count_t(1);
            if (!r) {
                IMPL::buffer_free(block);
                throw buffer_bad_alloc("basic_buffer::__realloc - failed reallocating memory");
            }
            data_ = block;
            refs_ = r;
            capacity_ = c;
            if (traits::terminated)
                data_[size_] = T(0);
            return;
        }
        data_ = static_cast<T*>(IMPL::buffer_realloc(data_, size_t(c) * sizeof(T)));
        capacity_ = c;
    }
    basic_buffer& replace_units(uint32_t pos, uint32_t count, const T* src, uint32_t count2) {
        const uint32_t new_size = units_for(uint64_t(size_) - count + count2 + term()) - term();
        grow(new_size + term());
        if (count != count2)
            std::memmove(data_ + pos + count2, data_ + pos + count,
                         (size_ - pos - count) * sizeof(T));
        if (count2)
            std::memcpy(data_ + pos, src, count2 * sizeof(T));
        set_size(new_size);
        return *this;
    }

    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    T* data_ = nullptr;
    count_t* refs_ = nullptr;
};

using nbuffer = basic_buffer<char>;
using wbuffer = basic_buffer<char16_t>;
using bbuffer = basic_buffer<uint8_t>;

// Internal: a buffer of another flavour sharing `from`'s block (or borrowing what it borrows).
template <class U, class V>
basic_buffer<U> view_as(const basic_buffer<V>& from, uint32_t size, uint32_t capacity) {
    basic_buffer<U> view;
    if (!from.data_)
        return view;
    view.data_ = reinterpret_cast<U*>(from.data_);
    view.refs_ = from.refs_;
    if (view.refs_)
        view.refs_->fetch_add(1, std::memory_order_relaxed);
    view.size_ = size;
    view.capacity_ = capacity;
    return view;
}

// --- borrowing constructors: nothing is copied; the memory must outlive the buffer ---
inline nbuffer wrap(const char* s) {
    nbuffer b;
    b.attach(s, s ? uint32_t(std::strlen(s)) : 0);
    return b;
}
wbuffer wrap(const char16_t* s);
template <class T> basic_buffer<T> wrap(const T* p, uint32_t n) {
    basic_buffer<T> b;
    b.attach(p, n);
    return b;
}

// --- views between flavours: each shares the block, nothing is copied ---
inline bbuffer as_bytes(const nbuffer& text) {
    return view_as<uint8_t>(text, text.size(), text.capacity());
}
inline bbuffer as_bytes(const wbuffer& text) {
    return view_as<uint8_t>(text, text.size() * 2, text.capacity() * 2);
}
inline nbuffer as_text(const bbuffer& bytes) {
    return view_as<char>(bytes, bytes.size(), bytes.capacity());
}
inline wbuffer as_wide(const bbuffer& bytes) {
    return view_as<char16_t>(bytes, bytes.size() / 2, bytes.capacity() / 2);
}

// --- narrow text helpers ---
// Three-way comparison of signed units with ASCII letters folded to lower case (never by the
// locale): -1, 0 or 1.
int compare_nocase(const nbuffer& a, const nbuffer& b) noexcept;
inline bool equals_nocase(const nbuffer& a, const nbuffer& b) noexcept {
    return compare_nocase(a, b) == 0;
}
inline bool less_nocase(const nbuffer& a, const nbuffer& b) noexcept {
    return compare_nocase(a, b) < 0;
}
bool starts_with_nocase(const nbuffer& text, const nbuffer& prefix) noexcept;
// Ordering functor for sorted tables keyed by names.
struct less_nocase_t {
    bool operator()(const nbuffer& a, const nbuffer& b) const noexcept { return less_nocase(a, b); }
};
// Removes leading (trailing) units 0x00, 0x09, 0x0A, 0x0B, 0x0D and 0x20.
void trim_left(nbuffer& text);
void trim_right(nbuffer& text);
// A new buffer holding a followed by b.
nbuffer concat(const nbuffer& a, const nbuffer& b);
// One wide unit per narrow unit, each byte sign-extended to 16 bits. The plain converter
// uses the second form; the first is its value-returning convenience.
wbuffer widen(const nbuffer& narrow);
void widen(wbuffer& out, const nbuffer& narrow);
// One narrow unit per wide unit, keeping only the low 8 bits.
nbuffer narrow_truncate(const wbuffer& wide);

} // namespace Vell
