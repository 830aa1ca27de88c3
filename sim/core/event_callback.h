// What an event runs: a callable with no arguments, held so that the common
// case costs no more than a function pointer call.
//
// Nearly every event of the board is a lambda capturing `this` and perhaps a
// number or two: such a callable (trivially copyable, at most inline_size
// bytes) is kept inside the EventCallback itself, moves as plain bytes and
// needs no destructor. Any other callable (one holding a std::function, a
// shared_ptr, a container) goes to the heap in a std::function and is
// destroyed with the EventCallback, as a std::function would be.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace sim {

class EventCallback {
public:
    static constexpr std::size_t inline_size = 24;

    EventCallback() = default;

    template <class F, class Fn = std::decay_t<F>,
              class = std::enable_if_t<!std::is_same_v<Fn, EventCallback> && std::is_invocable_v<Fn&>>>
    EventCallback(F&& f) // NOLINT: implicit, as std::function's is
    {
        if constexpr (held_inline<Fn>) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
            invoke_ = [](EventCallback& c) { (*std::launder(reinterpret_cast<Fn*>(c.storage_)))(); };
        } else {
            heap_ = std::make_unique<std::function<void()>>(std::forward<F>(f));
            invoke_ = [](EventCallback& c) { (*c.heap_)(); };
        }
    }

    EventCallback(EventCallback&& other) noexcept
        : invoke_(std::exchange(other.invoke_, nullptr)), heap_(std::move(other.heap_))
    {
        std::memcpy(storage_, other.storage_, inline_size);
    }
    EventCallback& operator=(EventCallback&& other) noexcept
    {
        invoke_ = std::exchange(other.invoke_, nullptr);
        heap_ = std::move(other.heap_);
        std::memcpy(storage_, other.storage_, inline_size);
        return *this;
    }

    explicit operator bool() const { return invoke_ != nullptr; }
    void operator()() { invoke_(*this); }

private:
    template <class Fn>
    static constexpr bool held_inline = sizeof(Fn) <= inline_size && alignof(Fn) <= alignof(void*)
                                        && std::is_trivially_copyable_v<Fn>;

    void (*invoke_)(EventCallback&) = nullptr;
    alignas(void*) unsigned char storage_[inline_size] = {};
    std::unique_ptr<std::function<void()>> heap_; // only for callables not held inline
};

} // namespace sim
