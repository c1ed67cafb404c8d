// The tabs a button of a server content document opens, the same on every
// screen that shows such a document.
#pragma once

enum class ContentAction;
class SignalsFacade;

// The plans, the phone page or support for their actions; false for every
// other action, which the screen showing the document answers itself or
// ignores.
bool openContentTab(ContentAction action, SignalsFacade& tabs);
