// A minimal process service for the entry, used until the host's own lands.
#pragma once

#include "libfendral/host.hpp"

class entryProcesses : public fendral::Processes {
  public:
    fendral::Result<std::string> LookPath(const std::string& name,
                                          const std::vector<std::string>& dirs) override;
    fendral::Result<std::shared_ptr<fendral::Process>> Start(fendral::Cmd& cmd) override;
};
