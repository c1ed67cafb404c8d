// The one entry of the App library that the window program calls.
//
// The host (the runtime's view controller) loads libApp.so, registers the
// native plugins and then calls the entry once, on the main thread, with the
// process arguments less the program path and itself as the widget App
// builds its screens into. The argument array lives only for the call: App
// copies what it keeps. The entry returns once App is set up; the host's
// event loop runs everything after that. Its answer is 0 when App started.
#pragma once

class QWidget;

inline constexpr char kAppEntrySymbol[] = "tarnwick_app_main";

extern "C" int tarnwick_app_main(int argc, const char* const* argv, QWidget* host);

using TarnwickAppMain = int (*)(int argc, const char* const* argv, QWidget* host);
