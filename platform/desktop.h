#pragma once
// Which desktop the program runs on, for the few texts and tables that name
// the system's own things (its file manager, its memory manager, the files
// it installs programs as). A value rather than a build switch, so that both
// desktops' choices can be checked on either system.

enum class Desktop {
    Windows,
    Linux,
};

Desktop ThisDesktop();
