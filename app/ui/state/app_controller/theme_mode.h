// How the app picks its theme: the system's, or light or dark.
#pragma once

enum class ThemeMode { system, light, dark };
