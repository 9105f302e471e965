// The contract tests' platform natively: a fresh simulated platform per test.
#include "tests/contract/PlatformContract.h"
#include "tests/sim/SimPlatform.h"

// Builds a fresh simulated platform for each test. It has a scratch folder and string ids 1 and 3,
// with no text for id 2. It also has three images whose paths the contract records: one with
// RCDATA entries, one with only a string table, and one with no resources at all.
ContractPlatform MakeContractPlatform() {
    auto* sim = new SimPlatform();
    sim->AddDirectory(u"C:\\scratch");
    sim->strings = {{1, u"one"}, {3, u"three"}};
    SimPlatform::Module withResources;
    // The entries are listed out of id order (1003 first), so the ascending-order test depends on
    // the enumeration sorting them, not on insertion order.
    withResources.resources[win32::kRtRcdata] = {{1003, "three"}, {1001, "one"}, {1002, "two"}};
    sim->AddModule(u"C:\\images\\with.exe", withResources);
    SimPlatform::Module withoutRcdata;
    withoutRcdata.resources[win32::kRtString] = {{1, "no payload"}};
    sim->AddModule(u"C:\\images\\without.exe", withoutRcdata);
    sim->AddModule(u"C:\\images\\bare.exe", SimPlatform::Module{});
    return ContractPlatform{sim,
                            u"C:\\scratch",
                            u"C:\\images\\with.exe",
                            u"C:\\images\\without.exe",
                            u"C:\\images\\bare.exe",
                            sim->instance,
                            sim->modulePath};
}

// Deletes through the SimPlatform type that MakeContractPlatform allocated.
void DestroyContractPlatform(ContractPlatform& contract) { delete static_cast<SimPlatform*>(contract.platform); }
