#pragma once
// Who holds an abstract Unix socket name, as far as this process can tell: for the report of a
// link endpoint whose name someone else has bound first.

#include <string>
#include <sys/types.h>

namespace orvex {

struct EndpointHolder {
    bool known = false; // uid and pid were found
    uid_t uid = 0;
    pid_t pid = 0;
};

// Connects to the name and reads the listener's credentials (SO_PEERCRED: the process that
// called listen()). When that fails (a full backlog refuses the connect), looks the listening
// socket up in /proc/net/unix and its process among the /proc/<pid>/fd folders this process
// may read. Not known when neither tells.
EndpointHolder FindEndpointHolder(const std::string& name);

// "пользователь nobody (65534), процесс 1234 (squat) /usr/bin/squat": the user's name where
// the system knows it, the process's command name and program file where they can be read;
// "владелец неизвестен" when the holder is not known.
std::string DescribeEndpointHolder(const EndpointHolder& holder);

} // namespace orvex
