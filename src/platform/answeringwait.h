#pragma once

#include <chrono>
#include <functional>

// Waits on the user-interface thread for something that another party brings about (the
// sound server playing a line out, a speech service reporting it heard) while the desktop
// still sees the program alive: between slices of the wait, the window system's pings,
// exposes and repaints are answered. User input, close requests, the widgets' timers (such
// as the click that an accessible action or a mnemonic makes) and the program's own posted
// events wait for the next pass of the event loop, so no command runs meanwhile and
// nothing that the caller relies on changes.
//
// `waitSlice(limit)` waits at most `limit` for progress and gives false when the wait must
// end at once (a failure). Gives true once `done()` holds; false when `waitSlice` fails or
// `limit` passes first. Off the user-interface thread, before any window is shown, and
// inside another such wait, nothing is answered: it only waits.
bool waitAnswering(const std::function<bool()>& done,
                   const std::function<bool(std::chrono::milliseconds)>& waitSlice,
                   std::chrono::steady_clock::duration limit);

// The longest slice between two answers: well within the second that desktops give a
// ping, and short enough for a repaint to follow a drag of another window smoothly.
inline constexpr std::chrono::milliseconds answerSlice{20};

// A limit for a wait that ends only once done: half the clock's range, so that the deadline
// it gives stays within the clock's.
inline constexpr std::chrono::steady_clock::duration answerWithoutLimit =
    std::chrono::steady_clock::duration::max() / 2;
