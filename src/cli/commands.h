// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace halvex::cli {

// Each subcommand takes the arguments after its name and returns the exit status.
int extract_command(std::vector<std::string> args);
int pack_command(std::vector<std::string> args);
int report_command(std::vector<std::string> args);
int share_command(std::vector<std::string> args);
int qr_command(std::vector<std::string> args);

}  // namespace halvex::cli
