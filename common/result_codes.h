// Result codes of one run, returned by every stage and by the exported
// processing calls (which state the same numbers in their public header).
#pragma once

enum : int {
    kResultOk = 0,
    kResultArguments = 1,  // null argument or invalid setting
    kResultStopped = 2,    // a callback asked to stop
    kResultDevice = 3,     // the survey device is unusable
    kResultWrite = 4,      // writing failed or was stopped
    kResultPermission = 5, // changes need the owner password
    kResultOpen = 6,       // the input cannot be opened as a PDF
};
