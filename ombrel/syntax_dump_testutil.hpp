// A stable one-line text form of syntax trees, for tests and debugging.
//
//   word        {part part ...}
//   litPart     "text" unquoted, 'text' quoted (C-style escapes for \, the quote and controls)
//   dqPart      DQ(parts)
//   paramPart   $name, ${name op {arg}}, ${#name}; a quoted one is prefixed with q
//   cmdPart     $(list), arithPart $((word)); prefixed with q when quoted
//   list        [item; item &; ...]
//   simpleCmd   cmd(x={..} {word} 2>{target} <<-q{body})
//   compound    brace[..], sub[..], if([c] [t] elif [c] [t] else [e]),
//               for(i in {w}.. [body]), while([c] [b]), until(..), case({w} {p}|{p}) [b] ;;, ..)
//               followed by its redirections
//   funcDef     func name <compound>
#pragma once

#include <string>

#include "ombrel/syntax.hpp"

namespace ombrel {

std::string dump(const list& l);
std::string dump(const word& w);
std::string dump(const command& c);

} // namespace ombrel
