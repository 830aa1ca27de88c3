// What an event runs: a callable with no arguments, held so that the common
// case costs no more than a function pointer call.
//
// Nearly every event of the board is a lambda capturing `this` and perhaps a
// number: such a callable (trivially copyable, at most inline_size bytes) is
// kept inside the EventCallback itself, moves as plain bytes and needs no
// destructor. Any other callable (one holding a std::function, a shared_ptr,
// a container) is moved to the heap, and the EventCallback keeps a pointer to
// it and destroys it with itself, as a std::function would.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace sim {

class EventCallback {
public:
    static constexpr std::size_t inline_size = 16;

    EventCallback() = default;

    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, EventCallback>>>
    EventCallback(F&& f) // NOLINT: implicit, as std::function's is
    {
        hold(std::forward<F>(f));
    }

    // Replace what is held by `f` (where it will run, without a move).
    template <class F> void assign(F&& f)
    {
        if constexpr (std::is_same_v<std::decay_t<F>, EventCallback>) {
            *this = std::move(f);
        } else {
            reset();
            hold(std::forward<F>(f));
        }
    }

    EventCallback(EventCallback&& other) noexcept { take(other); }
    EventCallback& operator=(EventCallback&& other) noexcept
    {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    ~EventCallback() { reset(); }

    explicit operator bool() const { return invoke_ != nullptr; }
    void operator()() { invoke_(storage_); }

private:
    template <class F> void hold(F&& f)
    {
        using Fn = std::decay_t<F>;
        static_assert(std::is_invocable_v<Fn&>, "an event runs with no arguments");
        if constexpr (held_inline<Fn>) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
            invoke_ = [](void* storage) { (*std::launder(static_cast<Fn*>(storage)))(); };
        } else {
            Fn* on_heap = new Fn(std::forward<F>(f));
            std::memcpy(storage_, &on_heap, sizeof on_heap);
            invoke_ = [](void* storage) { (*heap_object<Fn>(storage))(); };
            destroy_ = [](void* storage) { delete heap_object<Fn>(storage); };
        }
    }

    template <class Fn>
    static constexpr bool held_inline = sizeof(Fn) <= inline_size && alignof(Fn) <= alignof(void*)
                                        && std::is_trivially_copyable_v<Fn>;
    template <class Fn> static Fn* heap_object(void* storage)
    {
        Fn* object;
        std::memcpy(&object, storage, sizeof object);
        return object;
    }

    void take(EventCallback& other)
    {
        invoke_ = std::exchange(other.invoke_, nullptr);
        destroy_ = std::exchange(other.destroy_, nullptr);
        std::memcpy(storage_, other.storage_, inline_size);
    }
    void reset()
    {
        if (destroy_) destroy_(storage_);
        invoke_ = nullptr;
        destroy_ = nullptr;
    }

    void (*invoke_)(void* storage) = nullptr;
    void (*destroy_)(void* storage) = nullptr; // only for a callable on the heap
    alignas(void*) unsigned char storage_[inline_size] = {};
};

} // namespace sim
