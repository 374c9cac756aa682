// Small device classes for the tests, derived from the device bases: the
// family operations do nothing, and setters reach the protected fields.
#ifndef TESTS_TESTDEVICES_H
#define TESTS_TESTDEVICES_H

#include "ZEBControllerDevice.h"
#include "ZEBDevice.h"
#include "ZEBEnclosureDevice.h"
#include "ZEBHardDriveDevice.h"

#include <string>

// Makes any device base usable in a test by overriding its operations with ones that report
// success: the dependency check passes and the image operations return 0 without touching the
// image. The base is a template parameter, so its fields are reached through this->, without which
// the names would not be found.
template <class Base>
class TestDevice : public Base {
public:
    using Base::Base;

    bool depCheck() override { return true; }
    int updateDevice(ImageFiles*) override { return 0; }
    int populateFileVersion(ImageFiles*) override { return 0; }
    int getFWImageFiles(ImageFiles*) override { return 0; }
    void setDeviceID(const std::string&) override {}

    void setName(const std::string& name) { this->m_DeviceName = name; }
    void setStatus(unsigned status) { this->m_UpdateStatus = status; }
    void setImageVersion(const std::string& version) { this->m_ImageVersion = version; }
    void setVselID(const std::string& id) { this->m_VselID = id; }
    void setEnumId(const std::string& id) { this->m_strEnumId = id; }
    void setReboot(bool reboot) { this->m_RebootRequired = reboot; }
    void setError(U32 error) { this->m_storelibError = error; }
};

class TestController : public TestDevice<ZEBControllerDevice> {
public:
    using TestDevice<ZEBControllerDevice>::TestDevice;

    // Mind the order: the subsystem device comes before the subsystem vendor, and as all four
    // share one type the compiler will not notice a swap.
    void setPci(U32 vendor, U32 device, U32 subDevice, U32 subVendor)
    {
        m_VendorPciId = vendor;
        m_DevicePciId = device;
        m_SubDevicePciId = subDevice;
        m_SubVendorPciId = subVendor;
    }
    void setLocation(int bus, int device, int function)
    {
        m_Bus = bus;
        m_Device = device;
        m_Function = function;
    }
    void setFirmwareLevel(const std::string& level) { m_FirmwareLevel = level; }
};

class TestDisk : public TestDevice<ZEBHardDriveDevice> {
public:
    using TestDevice<ZEBHardDriveDevice>::TestDevice;

    void setProductID(const std::string& id) { m_ProductID = id; }
    void setFirmwareVersion(const std::string& version) { m_FirmwareVersion = version; }
    // Creates the list on first use, because a null pointer stands for a disk without one. Only
    // the pointer is stored, so the image device must outlive its use through the disk.
    void addListedDevice(ImageDevice* device)
    {
        if (m_ImageDeviceTypeVector == nullptr)
            m_ImageDeviceTypeVector = new std::vector<ImageDevice*>();
        m_ImageDeviceTypeVector->push_back(device);
    }
};

class TestEnclosure : public TestDevice<ZEBEnclosureDevice> {
public:
    using TestDevice<ZEBEnclosureDevice>::TestDevice;

    // Sets m_strVselId, a different field from the m_VselID that setVselID writes.
    void setEnclosureId(const std::string& id) { m_strVselId = id; }
    void setNumberOfSims(int count) { m_numberOfSims = count; }
    // Fills the three parallel entries of one module. The index is not checked and the module
    // count is not raised, so call setNumberOfSims as well.
    void setModule(int index, const std::string& name, const std::string& version, unsigned status)
    {
        m_SIM_Names[index] = name;
        m_Fw_Sim_Initial[index] = version;
        m_UpdateStatus_Sim[index] = status;
    }
    // The protected reads, for the tests.
    void readSerialNumber() { setSerialNumber(); }
    void readTPI() { setTPI(); }
    // This and the calls below pass the object's own controller and device ids, so those must be
    // set before use.
    U32 testUnitReady() { return doTestUnitReady(m_CtrlId, m_DeviceId); }
    U32 requestSense() { return doRequestSense(m_CtrlId, m_DeviceId); }
    U32 download(ImageFile* image, unsigned int set) { return downLoadFirmwareFile(m_CtrlId, m_DeviceId, image, set); }
    U32 resetModules(unsigned int option) { return sendFerrowScsiReset(m_CtrlId, m_DeviceId, option); }
};

// A device of no kind the report knows.
class TestOtherDevice : public TestDevice<ZEBDevice> {
public:
    using TestDevice<ZEBDevice>::TestDevice;
    // TestDevice leaves this operation to the concrete class; here the device is never out of
    // date.
    bool isOutOfDate() override { return false; }
};

#endif
