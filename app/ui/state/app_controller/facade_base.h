// What every facade base of AppController shares: the way back to the
// controller it is part of.
//
// AppController's public functions are declared by topic in bases of their
// own (<topic>_facade.h), so that its header stays short and a reader finds a
// topic's calls in one place. A base holds no state: its functions are the
// controller's, defined in the topic's .cpp file, and reach the controller's
// parts through self(). The controller names its bases as friends for that.
#pragma once

class AppController;

template <typename Facade, typename Controller = AppController>
class FacadeBase {
protected:
    FacadeBase() = default;
    ~FacadeBase() = default;

    // Only ever a base of the controller, so the cast down is sound; the
    // controller is a complete type where a facade function is defined.
    Controller& self() { return static_cast<Controller&>(static_cast<Facade&>(*this)); }
    const Controller& self() const { return static_cast<const Controller&>(static_cast<const Facade&>(*this)); }
};
