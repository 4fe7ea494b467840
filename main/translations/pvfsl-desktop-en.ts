<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The desktop's wording of texts the sources say in other words. Kept by hand: the
     lupdate target keeps only the plural forms, in pvfsl_en.ts. -->
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>PVWidgetListViewDelegate</name>
    <message>
        <source>Reveal in Finder</source>
        <translation>Show in Folder</translation>
    </message>
</context>
<context>
    <name>PVWidgetListViewDelegateAdd</name>
    <message>
        <source>Reveal in Finder</source>
        <translation>Show in Folder</translation>
    </message>
</context>
<context>
    <name>pv::ui::PVShareController</name>
    <message>
        <source>Permission change was not succesful</source>
        <translation>Permission change was not successful</translation>
    </message>
</context>
<context>
    <name>ov</name>
    <message>
        <source>The sync diretory not found, resync (logout because of security reason) and download again or quit and restore sync directory.</source>
        <translation>The sync directory was not found. Resync (you are logged out for security reasons) and download again, or quit and restore the sync directory.</translation>
    </message>
    <message>
        <source>The sync directory belongs to another user, resync (logout because of security reason) and download again or quit and fix sync directory.</source>
        <translation>The sync directory belongs to another user. Resync (you are logged out for security reasons) and download again, or quit and fix the sync directory.</translation>
    </message>
</context>
</TS>
