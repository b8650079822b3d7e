#pragma once
// A pseudo-terminal pair reached through fixed names, as a USB adapter is
// through its device name: it can go away and come back under the same name.
#include "tests/null_modem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

class PluggableCable {
public:
    explicit PluggableCable(std::string dir) : unit_end_(dir + "/unit-tty"), poll_end_(dir + "/poll-tty")
    {
        plug();
    }
    void plug()
    {
        cable_ = std::make_unique<NullModem>();
        EXPECT_EQ(symlink(cable_->first().c_str(), unit_end_.c_str()), 0);
        EXPECT_EQ(symlink(cable_->second().c_str(), poll_end_.c_str()), 0);
    }
    void unplug()
    {
        unlink(unit_end_.c_str());
        unlink(poll_end_.c_str());
        cable_.reset();
    }
    const std::string& unit_end() const { return unit_end_; }
    const std::string& poll_end() const { return poll_end_; }

private:
    std::string unit_end_;
    std::string poll_end_;
    std::unique_ptr<NullModem> cable_;
};
