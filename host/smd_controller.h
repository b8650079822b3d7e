#pragma once

// The host's controller object; devices only ever receive a weak pointer to it.
class SMDController {
public:
    virtual ~SMDController();
};
