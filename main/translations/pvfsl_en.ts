<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>PVDataModelItem</name>
    <message numerus="yes">
        <source>%n seconds(s) ago</source>
        <translation>
            <numerusform>%n second ago</numerusform>
            <numerusform>%n seconds ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minute(s) ago</source>
        <translation>
            <numerusform>%n minute ago</numerusform>
            <numerusform>%n minutes ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s) ago</source>
        <translation>
            <numerusform>%n hour ago</numerusform>
            <numerusform>%n hours ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s) ago</source>
        <translation>
            <numerusform>%n day ago</numerusform>
            <numerusform>%n days ago</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ov</name>
    <message numerus="yes">
        <source>Added %n files</source>
        <translation>
            <numerusform>Added %n file</numerusform>
            <numerusform>Added %n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Downloaded %n files</source>
        <translation>
            <numerusform>Downloaded %n file</numerusform>
            <numerusform>Downloaded %n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Uploaded %n files</source>
        <translation>
            <numerusform>Uploaded %n file</numerusform>
            <numerusform>Uploaded %n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) in %1</source>
        <translation>
            <numerusform>%n file in %1</numerusform>
            <numerusform>%n files in %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>&amp;Delete these %n files too</source>
        <translation>
            <numerusform>&amp;Delete this file too</numerusform>
            <numerusform>&amp;Delete these %n files too</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 may exist only on this computer: the server may not hold their content (never uploaded, changed since, or at the top of the folder). Yes keeps them unless you tick the box below.</source>
        <translation>
            <numerusform>%1 may exist only on this computer: the server may not hold its content (never uploaded, changed since, or at the top of the folder). Yes keeps it unless you tick the box below.</numerusform>
            <numerusform>%1 may exist only on this computer: the server may not hold their content (never uploaded, changed since, or at the top of the folder). Yes keeps them unless you tick the box below.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>pv::ui::PVUIConflictSolver</name>
    <message numerus="yes">
        <source>You are going to delete root directories (%n) from server.

%1
Are you sure?</source>
        <translation>
            <numerusform>You are going to delete a root directory (%n) from server.

%1
Are you sure?</numerusform>
            <numerusform>You are going to delete root directories (%n) from server.

%1
Are you sure?</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>pv::ui::PVUISystemTrayWidget</name>
    <message numerus="yes">
        <source>%n second(s) left</source>
        <translation>
            <numerusform>%n second left</numerusform>
            <numerusform>%n seconds left</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minutes left</source>
        <translation>
            <numerusform>%n minute left</numerusform>
            <numerusform>%n minutes left</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hours left</source>
        <translation>
            <numerusform>%n hour left</numerusform>
            <numerusform>%n hours left</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n days left</source>
        <translation>
            <numerusform>%n day left</numerusform>
            <numerusform>%n days left</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n changes wait to be synced</source>
        <translation>
            <numerusform>%n change waits to be synced</numerusform>
            <numerusform>%n changes wait to be synced</numerusform>
        </translation>
    </message>
</context>
</TS>
