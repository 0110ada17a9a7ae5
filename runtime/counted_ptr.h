// counted_ptr<T>: the runtime's reference-counted handle (converters, compiled patterns).
//
// Two words: the object and a separately allocated 32-bit owner count, both null when empty.
// Copies share the object and change the count atomically; the holder that brings the count to
// 0 deletes the count, then the object. A failing destructor of the object is rethrown only
// when no other exception is propagating.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>

namespace Vell {

template <class T> class counted_ptr {
public:
    counted_ptr() noexcept = default;
    // Takes ownership of a new object (count 1); null gives an empty handle.
    explicit counted_ptr(T* object) : object_(object) {
        if (object_) {
            try {
                count_ = new std::atomic<uint32_t>(1);
            } catch (...) {
                delete object_;
                throw;
            }
        }
    }
    counted_ptr(const counted_ptr& other) noexcept : object_(other.object_), count_(other.count_) {
        if (count_)
            count_->fetch_add(1, std::memory_order_relaxed);
    }
    counted_ptr(counted_ptr&& other) noexcept : object_(other.object_), count_(other.count_) {
        other.object_ = nullptr;
        other.count_ = nullptr;
    }
    template <class U>
    counted_ptr(const counted_ptr<U>& other) noexcept
        : object_(other.object_), count_(other.count_) {
        if (count_)
            count_->fetch_add(1, std::memory_order_relaxed);
    }
    ~counted_ptr() noexcept(false) { reset(); }

    counted_ptr& operator=(const counted_ptr& other) {
        if (other.object_ == object_)
            return *this;
        counted_ptr keep(other);
        swap(keep);
        return *this;
    }
    counted_ptr& operator=(counted_ptr&& other) {
        if (this != &other) {
            counted_ptr keep(std::move(other));
            swap(keep);
        }
        return *this;
    }

    // Lets go of the object; the last owner deletes it.
    void reset() noexcept(false) {
        T* object = object_;
        std::atomic<uint32_t>* count = count_;
        object_ = nullptr;
        count_ = nullptr;
        if (count && count->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete count;
            try {
                delete object;
            } catch (...) {
                if (std::uncaught_exceptions() == 0)
                    throw;
            }
        }
    }

    void swap(counted_ptr& other) noexcept {
        std::swap(object_, other.object_);
        std::swap(count_, other.count_);
    }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    bool empty() const noexcept { return object_ == nullptr; }
    uint32_t use_count() const noexcept { return count_ ? count_->load() : 0; }

private:
    template <class U> friend class counted_ptr;
    T* object_ = nullptr;
    std::atomic<uint32_t>* count_ = nullptr;
};

} // namespace Vell
