import QtQuick
import QtTest
import Parvel.Models 1.0
import Parvel.Enums 1.0 as Enums

// Both module URIs import, and the helper's platform compares with the enumeration.
TestCase {
    name: "Imports"

    function test_platformIsWindowsValue() {
        compare(PVUIHelper.platform, Enums.PVEnums.PV_PLATFORM_WINDOWS)
        compare(Enums.PVEnums.PV_PLATFORM_WINDOWS, 15)
        compare(PVEnums.PV_PLATFORM_LINUX, 5)
        compare(Enums.PVEnums.PV_PLATFORM_MACOSX, 8)
    }

    function test_dialogEnumerations() {
        compare(Enums.PVUIDialog.YesNoCancelDialog, 2)
        compare(Enums.PVUIDialog.ErrorIcon, 1)
    }

    function test_profileAndQuotaFromTheHelper() {
        verify(PVUIHelper.profile !== null)
        compare(PVUIHelper.profile.isSignedIn, false)
        compare(PVUIHelper.profile.quota.used, -1)
        compare(PVUIHelper.profile.quota.available, -1)
        compare(PVUIHelper.forceTr, "")
        verify(PVUIHelper.style === null || PVUIHelper.style.buttonsSize > 0)
    }
}
