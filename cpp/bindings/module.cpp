// The native core of divevi_ro_zera: one submodule per domain, filled by the
// binders that the files of this folder register (see bindings.hpp).
#include <map>
#include <utility>
#include <vector>

#include "bindings.hpp"

namespace divevi::bindings {
namespace {

struct Submodule {
    std::string doc;
    std::vector<Binder> binders;
};

std::map<std::string, Submodule>& registry() {
    static std::map<std::string, Submodule> submodules;
    return submodules;
}

}  // namespace

bool register_binder(const std::string& name, const std::string& doc, Binder binder) {
    auto& entry = registry()[name];
    if (entry.doc.empty()) entry.doc = doc;
    entry.binders.push_back(std::move(binder));
    return true;
}

}  // namespace divevi::bindings

PYBIND11_MODULE(_native, m) {
    m.doc() = "Native computing core of divevi_ro_zera.";
    for (auto& [name, entry] : divevi::bindings::registry()) {
        auto sub = m.def_submodule(name.c_str(), entry.doc.c_str());
        for (auto& bind : entry.binders) bind(sub);
    }
}
