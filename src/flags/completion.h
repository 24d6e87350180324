#pragma once
// Shell completion: the words that may come next on a command line, and the
// bash and zsh scripts that ask the program for them.

#include <string>
#include <vector>

#include "flags/parser.h"

namespace fathomly::flags {

// words: the command line after the program, the last word being the one
// under completion (possibly empty). Returns the candidates one per line:
// nothing after a flag that waits for its value (the shell then offers file
// names), else the long flags not given yet that start with the last word.
std::string CompletionWords(const Parser& parser, const std::vector<std::string>& words);

// Scripts to source in the shell; they call "<name> --completion-bash ...".
// Installed, the bash script is found by bash-completion as
// completions/<name>, the zsh script by zsh's autoloading as _<name>.
std::string BashCompletionScript(const std::string& name);
std::string ZshCompletionScript(const std::string& name);

}  // namespace fathomly::flags
