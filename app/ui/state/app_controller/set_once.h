// A field assigned exactly once, in the constructor. A second assignment is
// a programming error and throws at once, naming the field; so does a read
// before the assignment.
//
// The value lives in a union rather than a std::optional: a union member is
// not destroyed by the constructor's unwinding, so declaring a field of a
// pointer to a forward-declared type needs the type only where the owner's
// destructor is defined.
#pragma once

#include "core/state_error.h"

#include <QString>

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace set_once_detail {
template <typename T>
struct IsPointer : std::false_type {};
template <typename T>
struct IsPointer<std::unique_ptr<T>> : std::true_type {};
template <typename T>
struct IsPointer<std::shared_ptr<T>> : std::true_type {};
}  // namespace set_once_detail

template <typename T>
class SetOnce {
public:
    explicit SetOnce(const char* name) : name_(name) {}
    ~SetOnce()
    {
        if (set_)
            value_.~T();
    }
    SetOnce(const SetOnce&) = delete;
    SetOnce& operator=(const SetOnce&) = delete;

    void set(T value)
    {
        if (set_)
            throw StateError(QStringLiteral("set-once field %1 assigned twice").arg(QLatin1String(name_)));
        new (&value_) T(std::move(value));
        set_ = true;
    }

    bool isSet() const { return set_; }

    T& get()
    {
        check();
        return value_;
    }
    const T& get() const
    {
        check();
        return value_;
    }

    // The pointee for pointer fields, the value otherwise.
    decltype(auto) operator*()
    {
        if constexpr (set_once_detail::IsPointer<T>::value)
            return *get();
        else
            return get();
    }
    auto operator->()
    {
        if constexpr (set_once_detail::IsPointer<T>::value)
            return get().get();
        else
            return &get();
    }
    auto operator->() const
    {
        if constexpr (set_once_detail::IsPointer<T>::value)
            return static_cast<const typename T::element_type*>(get().get());
        else
            return &get();
    }

private:
    void check() const
    {
        if (!set_)
            throw StateError(QStringLiteral("set-once field %1 read before it was set").arg(QLatin1String(name_)));
    }

    const char* name_;
    bool set_ = false;
    union {
        T value_;
    };
};
