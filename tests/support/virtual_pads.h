// SDL's virtual joysticks for the tests that play gamepads in a window: they exist only inside
// the process that attaches them, to the SDL the window layer opened. Each call takes SDL's
// joystick lock, so that a thread other than the one serving SDL's events may make them.
#pragma once
#include <SDL2/SDL.h>

// A virtual joystick (its device index, or -1); vendor and product (0: none) give it a GUID
// that a mapping can name.
inline int attach_virtual(SDL_JoystickType type, int axes, int buttons, const char *name,
                          int vendor = 0, int product = 0) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.vendor_id = Uint16(vendor);
    desc.product_id = Uint16(product);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = Uint16(type);
    desc.naxes = Uint16(axes);
    desc.nbuttons = Uint16(buttons);
    desc.name = name;
    SDL_LockJoysticks();
    int device = SDL_JoystickAttachVirtualEx(&desc);
    SDL_UnlockJoysticks();
    return device;
}

// A virtual game controller with every button and axis SDL has, opened: null when it cannot
// be made. The index stays valid while the lock is held.
inline SDL_Joystick *plug_virtual_controller(const char *name) {
    SDL_LockJoysticks();
    int device = attach_virtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                SDL_CONTROLLER_BUTTON_MAX, name);
    SDL_Joystick *stick = device >= 0 ? SDL_JoystickOpen(device) : nullptr;
    SDL_UnlockJoysticks();
    return stick;
}

// Closes and unplugs a virtual joystick: device indexes move when one goes, so it is found by
// its instance.
inline bool unplug(SDL_Joystick *stick) {
    SDL_LockJoysticks();
    SDL_JoystickID instance = SDL_JoystickInstanceID(stick);
    SDL_JoystickClose(stick);
    bool done = false;
    for (int i = 0; i < SDL_NumJoysticks() && !done; i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance)
            done = SDL_JoystickDetachVirtual(i) == 0;
    SDL_UnlockJoysticks();
    return done;
}
