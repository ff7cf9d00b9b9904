// The start-up scan of a folder of recordings with a contacts directory of
// growing size, as a company directory or a CRM export makes it: the time
// to read the contacts file, and the scan's time against the scan without
// contacts.
//
//     contacts_scan_bench [recordings (20000)] [rounds (3)]

#include "core/catalogue/Catalogue.h"
#include "core/contacts/Contacts.h"

#include "Measure.h"
#include "RecordingNames.h"
#include "TempDir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string Number(int n)
{
    return "+4930" + std::to_string(1000000 + n);
}

// Every third call comes from the telephone system with a SIP address.
std::string RecordingNumber(int n)
{
    return n % 3 == 0 ? "sip:" + Number(n) + "@pbx.example.com" : Number(n);
}

void WriteRecordings(const std::string& folder, int count)
{
    for (int n = 0; n < count; ++n) {
        const std::string path = folder + "/" + SyntheticRecordingBase(n, RecordingNumber(n)) + ".wav";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create " + path);
        ::close(fd);
    }
}

// Entries for every other number of the recordings and for numbers no call
// has; the office number of each also in uri2, a mobile in uri3.
void WriteContacts(const std::string& path, int entries)
{
    std::ofstream out(path, std::ios::binary);
    out << "{\n  \"Contacts\": [\n";
    for (int i = 0; i < entries; ++i) {
        const int n = 2 * i;
        out << (i == 0 ? "" : ",\n") << "    { \"description\": \"Contact " << i << "\", \"company\": \"Company "
            << i % 1000 << "\", \"uri\": \"" << Number(n) << "\", \"uri2\": \"sip:" << Number(n)
            << "@pbx.example.com\", \"uri3\": \"+49170" << 1000000 + i << "\", \"note\": \"\" }";
    }
    out << "\n  ]\n}\n";
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    TempDir folder("vellowin-bench");
    WriteRecordings(folder.path(), count);
    const std::vector<int> sizes = { 0, 10000, 100000 };
    std::vector<std::string> files;
    for (const int entries : sizes) {
        files.push_back(folder.file("bench" + std::to_string(entries) + "_contacts.json"));
        WriteContacts(files.back(), entries);
    }
    std::printf("%d recordings, every third with a SIP number; best of %d rounds, taken in turns\n", count, rounds);

    // In turns, so that a busy moment of the machine does not fall on one
    // directory size alone.
    std::vector<double> reading(sizes.size(), 1e100);
    std::vector<double> scan(sizes.size(), 1e100);
    std::vector<size_t> named(sizes.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            appContacts.setFileName(files[i]);
            reading[i] = std::min(reading[i], BestSeconds(1, [&] { return appContacts.read(); }));
            scan[i] = std::min(scan[i], BestSeconds(1, [&] {
                std::vector<S_RECORD> records;
                ReadRecordings(folder.path() + "/", records, LookupContactName);
                named[i] = std::count_if(
                    records.begin(), records.end(), [](const S_RECORD& r) { return !r.contactName.empty(); });
                return records;
            }));
        }
    }
    for (size_t i = 0; i < sizes.size(); ++i)
        std::printf("  %6d contacts: reading the file %7.3f s, scan %7.3f s (%.2f x the scan without contacts), "
                    "%zu calls named\n",
            sizes[i], reading[i], scan[i], scan[i] / scan[0], named[i]);
    std::printf("aims: reading 100000 contacts under 0.5 s; the scan with them at most 1.3 x the scan without\n");
    return 0;
}
