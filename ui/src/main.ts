import { startDocument } from "./start";

const target = document.getElementById("app");
if (target === null) throw new Error('the document has no element "app"');
startDocument(target);
