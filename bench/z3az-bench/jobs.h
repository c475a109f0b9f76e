// Registration of every benchmark group.
#pragma once

namespace bench {

void RegisterSaveJobs();
void RegisterConvertJobs();
void RegisterDxtJobs();
void RegisterLoadJobs();
void RegisterDdsJobs();

}  // namespace bench
