#pragma once

// A screen that wants a say in back requests implements this beside QWidget.
// The navigator asks the top screen before removing it on a back request;
// replacement and clearing the stack never ask.
class BackHandler
{
public:
    virtual ~BackHandler() = default;
    // False declines the request and the screen stays.
    virtual bool acceptBackRequest() = 0;
};
