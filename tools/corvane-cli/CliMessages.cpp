#include "CliMessages.h"

namespace corvane::cli {

std::string_view ErrorSentence(FtpError code) {
    using E = FtpError;
    switch (code) {
    case E::ftpNone:
        return "The operation failed";
    case E::ftpfileOperational:
        return "The transfer failed";
    case E::ftpNetworkDown:
        return "The network is down";
    case E::ftpInvalidAddress:
        return "Invalid address";
    case E::ftpInternalError:
        return "Internal error";
    case E::ftpGeneralWinsockError:
        return "Network error";
    case E::ftpConnAborted:
        return "The connection was aborted";
    case E::ftpConnReset:
        return "The connection was reset";
    case E::ftpConnectTimeOut:
        return "Connection timed out";
    case E::ftpOutofSockets:
        return "Out of sockets";
    case E::ftpNetworkUnreachable:
        return "Network unreachable";
    case E::ftpAddressNotAvailable:
        return "Address not available";
    case E::ftpConnectionRefused:
        return "Connection refused";
    case E::ftpProtocolError:
        return "The server did not answer as expected";
    case E::ftpCanceled:
        return "Canceled";
    case E::ftpUnknown:
        return "Unknown error";
    case E::ftpAddressResolutionError:
        return "Host name not found";
    case E::ftpPrematureDisconnect:
        return "The server closed the connection";
    case E::ftpHostUnreachable:
        return "Host unreachable";
    case E::ftpNoServer:
        return "No server given";
    case E::ftpNoProxyServer:
        return "No proxy server given";
    case E::ftpFileOpen:
        return "Cannot open the local file";
    case E::ftpFileWrite:
        return "Cannot write the local file";
    case E::ftpFileRead:
        return "Cannot read the local file";
    case E::ftpFileNotFound:
        return "File not found";
    case E::ftpTimeOut:
        return "Timed out";
    case E::ftpServerDown:
        return "The server refused the session";
    case E::ftpAccessDenied:
        return "Access denied";
    case E::ftpDataError:
        return "The data connection failed";
    case E::ftpResumeFailed:
        return "Resuming failed";
    case E::ftpPermissionDenied:
        return "Permission denied";
    case E::ftpBadURL:
        return "Invalid ftp:// address";
    case E::ftpTransferType:
        return "The server refused the transfer type";
    case E::ftpTransferPort:
        return "The server refused the data port";
    case E::ftpTransferFatalPort:
        return "No data connection could be opened";
    case E::ftpTransferGet:
        return "The download failed";
    case E::ftpTransferPut:
        return "The upload failed";
    case E::ftpTransferFatalError:
        return "The transfer failed";
    case E::ftpTransferResumeFailed:
        return "Resuming the transfer failed";
    case E::ftpTlsFailed:
        return "TLS could not be established";
    case E::ftpCertificateRejected:
        return "The server's certificate was not accepted";
    }
    return "Unknown error";
}

bool IsConnectionFault(FtpError code) {
    using E = FtpError;
    switch (code) {
    case E::ftpNetworkDown:
    case E::ftpInvalidAddress:
    case E::ftpGeneralWinsockError:
    case E::ftpConnAborted:
    case E::ftpConnReset:
    case E::ftpConnectTimeOut:
    case E::ftpNetworkUnreachable:
    case E::ftpAddressNotAvailable:
    case E::ftpConnectionRefused:
    case E::ftpAddressResolutionError:
    case E::ftpPrematureDisconnect:
    case E::ftpHostUnreachable:
    case E::ftpTimeOut:
        return true;
    default:
        return false;
    }
}

bool IsLocalFault(FtpError code) {
    using E = FtpError;
    switch (code) {
    case E::ftpInternalError:
    case E::ftpOutofSockets:
    case E::ftpNoServer:
    case E::ftpNoProxyServer:
    case E::ftpFileOpen:
    case E::ftpFileWrite:
    case E::ftpFileRead:
    case E::ftpDataError:
    case E::ftpBadURL:
        return true;
    default:
        return false;
    }
}

std::vector<ReceivedLine> ReplyLines::Feed(std::string_view chunk) {
    partial_.append(chunk);
    std::vector<ReceivedLine> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = partial_.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::size_t end = lf;
        if (end > start && partial_[end - 1] == '\r') --end;
        ReceivedLine line{partial_.substr(start, end - start)};
        const bool coded = line.text.size() >= 4;
        if (!multiCode_.empty()) {
            line.endsReply = coded && line.text.compare(0, 3, multiCode_) == 0 && line.text[3] == ' ';
            if (line.endsReply) multiCode_.clear();
        } else if (coded && line.text[3] == '-') {
            multiCode_ = line.text.substr(0, 3);
        } else {
            line.endsReply = !line.text.empty();
        }
        lines.push_back(std::move(line));
    }
    partial_.erase(0, start);
    return lines;
}

std::string ReplyLines::TakePartial() {
    std::string rest = std::move(partial_);
    partial_.clear();
    return rest;
}

} // namespace corvane::cli
