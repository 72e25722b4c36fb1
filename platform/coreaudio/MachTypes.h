#pragma once
// The few kernel result and port types the host-time and thread-policy calls use.

#include <cstdint>

using kern_return_t = int;
using mach_port_t = unsigned int;
using thread_act_t = mach_port_t;
using integer_t = int;
using boolean_t = int;
using natural_t = unsigned int;
using mach_msg_type_number_t = natural_t;

constexpr kern_return_t KERN_SUCCESS = 0;
constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
constexpr kern_return_t KERN_FAILURE = 5;
constexpr kern_return_t KERN_NOT_SUPPORTED = 46;
